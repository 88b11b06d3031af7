// A view's place beside the sidebar holding only its title, until the view itself is built.

export function ViewTitle({ title }: { title: string }) {
  return (
    <main data-testid={`view-${title.toLowerCase()}`} className="view">
      <h1 className="view-title">{title}</h1>
    </main>
  );
}
