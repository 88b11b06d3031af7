// The main window under the web view, drawn as GTK draws it on screen: until the web process has
// drawn the page's first frame, this is all the window shows.
#include "app/window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>

namespace {

constexpr int kSize = 32;
// The page's background, --bg-page in page/styles.css, as the screen shows it.
constexpr std::uint32_t kPageBackground = 0xfaf8f5;

class WindowPaint : public ::testing::Test {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr))
      GTEST_SKIP() << "no display (run through with_xvfb.sh)";
  }

  // The colour at the middle of a shown window, `prepare`d first, with nothing in it.
  static std::uint32_t drawn_colour(void (*prepare)(GtkWidget *)) {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kSize, kSize);
    if (prepare)
      prepare(window);
    gtk_widget_show_all(window);
    while (gtk_events_pending())
      gtk_main_iteration();
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
    cairo_t *cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto *row = reinterpret_cast<const std::uint32_t *>(cairo_image_surface_get_data(surface) +
                                                        kSize / 2 * cairo_image_surface_get_stride(surface));
    std::uint32_t colour = row[kSize / 2] & 0xffffff;
    cairo_surface_destroy(surface);
    gtk_widget_destroy(window);
    return colour;
  }
};

TEST_F(WindowPaint, TheMainWindowIsThePagesBackgroundWhereTheViewHasDrawnNothing) {
  EXPECT_EQ(drawn_colour(&host::app::paint_page_background), kPageBackground);
}

// The check above means something only if GTK's own window colour is another one.
TEST_F(WindowPaint, APlainGtkWindowIsAnotherColour) {
  EXPECT_NE(drawn_colour(nullptr), kPageBackground);
}

} // namespace
