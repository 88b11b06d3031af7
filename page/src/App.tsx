// A plain placeholder until the views arrive.
export function App() {
  return (
    <main style={{ padding: 32 }}>
      <h1 style={{ fontSize: 22, fontWeight: 600, margin: 0 }}>Stillvane</h1>
    </main>
  );
}
