// A view's place beside the sidebar holding only its title, until the view itself is built.

export function ViewTitle({ title }: { title: string }) {
  return (
    <main
      data-testid={`view-${title.toLowerCase()}`}
      style={{ flex: 1, minWidth: 0, height: '100%', overflowY: 'auto', padding: '30px 40px 24px 36px' }}
    >
      <h1 style={{ margin: 0, fontSize: 22, fontWeight: 600 }}>{title}</h1>
    </main>
  );
}
