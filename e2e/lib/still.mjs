// Screenshots of a page that has stopped painting. WebKitWebDriver takes a screenshot after the
// view's next presentation update, and a page where nothing changes (no caret blinking, no
// animation) never makes one, so the screenshot waits forever. A near-invisible pixel that
// changes colour while the screenshot is taken gives the view frames to present.

/** Like app.screenshot(name), also on a page that paints nothing new by itself. */
export async function screenshotStill(app, name) {
  await app.driver.executeScript(`
    const pixel = document.createElement('div');
    pixel.id = 'e2e-repaint';
    pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none;z-index:2147483647';
    document.body.append(pixel);
    let on = false;
    window.__e2eRepaint = setInterval(() => { pixel.style.background = (on = !on) ? '#000' : '#fff'; }, 30);`);
  try {
    return await app.screenshot(name);
  } finally {
    await app.driver.executeScript(
      'clearInterval(window.__e2eRepaint); document.getElementById("e2e-repaint")?.remove();');
  }
}
