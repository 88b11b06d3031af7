import { describe, expect, it } from 'vitest';
import { messageIdOf, normalizeOutlookPayload, payloadFromMessage, type GraphMessage } from './normalize';

const message = (fields: GraphMessage = {}): GraphMessage => ({
  id: 'AAMkAD/x=',
  subject: 'Budget',
  from: { emailAddress: { name: 'Ann Lee', address: 'ann@example.test' } },
  bodyPreview: 'Can you check the numbers?',
  webLink: 'https://outlook.example.test/mail/AAMkAD',
  receivedDateTime: '2024-05-01T09:00:00Z',
  conversationId: 'conv-1',
  ...fields,
});

describe('payloadFromMessage', () => {
  it.each([
    { subject: 'Budget', out: 'Budget' },
    { subject: '', out: '(no subject)' },
    { subject: undefined, out: '(no subject)' },
    { subject: null, out: '(no subject)' },
  ])('subject $subject → $out', ({ subject, out }) => {
    expect(payloadFromMessage(message({ subject })).subject).toBe(out);
  });

  it.each([
    { from: { emailAddress: { name: 'Ann Lee', address: 'ann@example.test' } }, out: 'Ann Lee' },
    { from: { emailAddress: { name: '', address: 'ann@example.test' } }, out: 'ann@example.test' },
    { from: { emailAddress: { address: 'ann@example.test' } }, out: 'ann@example.test' },
    { from: { emailAddress: { name: '', address: '' } }, out: 'Unknown sender' },
    { from: { emailAddress: null }, out: 'Unknown sender' },
    { from: undefined, out: 'Unknown sender' },
  ])('sender $from → $out', ({ from, out }) => {
    expect(payloadFromMessage(message({ from })).from).toBe(out);
  });

  it('gives an empty preview and link, and no thread, when the message has none', () => {
    const payload = payloadFromMessage(message({ bodyPreview: undefined, webLink: undefined, conversationId: undefined }));
    expect(payload).toEqual({
      id: 'AAMkAD/x=',
      subject: 'Budget',
      from: 'Ann Lee',
      preview: '',
      webLink: '',
      receivedAt: '2024-05-01T09:00:00Z',
    });
    expect(payload).not.toHaveProperty('threadId');
  });
});

describe('normalizeOutlookPayload', () => {
  it("maps every field, keeps Graph's own time text and stamps updatedAt from the clock", () => {
    const payload = payloadFromMessage(message());
    expect(normalizeOutlookPayload(payload, new Date('2024-05-02T10:00:00.000Z'))).toEqual({
      id: 'outlook-AAMkAD/x=',
      connectorId: 'outlook',
      source: 'outlook',
      author: 'Ann Lee',
      contextTitle: 'Budget',
      snippet: 'Can you check the numbers?',
      fullContext: 'Can you check the numbers?',
      url: 'https://outlook.example.test/mail/AAMkAD',
      urgencyBucket: 'today',
      threadId: 'conv-1',
      status: 'new',
      createdAt: '2024-05-01T09:00:00Z',
      updatedAt: '2024-05-02T10:00:00.000Z',
    });
  });
});

describe('messageIdOf', () => {
  it.each([
    { id: 'outlook-AAMkAD/x=', out: 'AAMkAD/x=' },
    { id: 'AAMkAD', out: 'AAMkAD' },
    { id: 'outlook-outlook-1', out: 'outlook-1' },
  ])('$id → $out', ({ id, out }) => {
    expect(messageIdOf(id)).toBe(out);
  });
});
