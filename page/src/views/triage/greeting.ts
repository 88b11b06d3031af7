// The Triage view's opening line, by the hour of the local clock.

export function greeting(now: Date, userName: string | null): string {
  const hour = now.getHours();
  const part = hour < 12 ? 'Good morning' : hour < 18 ? 'Good afternoon' : 'Good evening';
  return userName ? `${part}, ${userName}` : part;
}
