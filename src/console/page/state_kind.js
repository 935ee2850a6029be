// What a channel's state text says, for colours, the filter and the Channels
// view. The kinds are the channel summary's, in its order (the first whose
// words the text contains wins); "INVITE/2" is the state the router gives a
// channel it has just taken for a call, a kind of its own.
export const KINDS = ['idle', 'busy', 'dial', 'ring', 'listen', 'end', 'off', 'other'];

export function stateKind(text) {
  const has = (upper, lower) => text.includes(upper) || (lower !== undefined && text.includes(lower));
  if (has('IDLE/1', 'idle/1')) return 'idle';
  if (has('LISTEN', 'listen')) return 'listen';
  if (has('RING', 'ring')) return 'ring';
  if (has('DIAL', 'dial')) return 'dial';
  if (has('END', 'end')) return 'end';
  if (has('OFF')) return 'off';
  if (text === 'INVITE/2') return 'busy';
  return 'other';
}

// Why the router passes a channel over although it is no call's: empty when
// nothing is wrong. `address` is the device's address (the QlIP cell).
export function troubleReason(text, address) {
  const missed = /^-(\d+)-$/.exec(text);
  if (address === '' || address === '0.0.0.0') return 'no device address';
  if (text === 'addr err') return 'device address not found';
  if (missed) return `silent device: ${missed[1]} missed poll${missed[1] === '1' ? '' : 's'}`;
  if (stateKind(text) === 'off') return 'device reports off';
  return '';
}
