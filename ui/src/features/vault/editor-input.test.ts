import { describe, expect, it } from 'vitest';
import type { ItemDetail } from '../../api/vault';
import { EMPTY_SECRETS, editorFieldsFrom, toSaveItemInput } from './editor-input';

const fields = (extra: Partial<ReturnType<typeof editorFieldsFrom>> = {}) => ({ ...editorFieldsFrom(), title: '  Mail  ', ...extra });

describe('toSaveItemInput', () => {
  it('drops empty and repeated tags by exact text and trims the title', () => {
    const input = toSaveItemInput('secure_note', undefined, fields({ tags: 'work, Work,, work ' }), EMPTY_SECRETS);
    expect(input.title).toBe('Mail');
    expect(input.tags).toEqual(['work', 'Work']);
    expect(input).not.toHaveProperty('id');
  });

  it('splits websites at lines and commas and removes spaces from the one-time secret and card number', () => {
    const login = toSaveItemInput(
      'login',
      undefined,
      fields({ urls: 'a.example\n b.example , c.example\n\nd.example', username: 'me' }),
      { ...EMPTY_SECRETS, totpSecret: 'JBSW Y3DP\tEHPK 3PXP' },
    );
    expect(login.urls).toEqual(['a.example', 'b.example', 'c.example', 'd.example']);
    expect(login.totpSecret).toBe('JBSWY3DPEHPK3PXP');
    const card = toSaveItemInput('credit_card', undefined, fields(), { ...EMPTY_SECRETS, cardNumber: '4111 1111 1111 1111', cardCvv: '123' });
    expect(card.cardNumber).toBe('4111111111111111');
    expect(card.cardCvv).toBe('123');
  });

  it('keeps stored secrets when editing without typing them', () => {
    const input = toSaveItemInput('login', 'item-1', fields(), { ...EMPTY_SECRETS, totpSecret: '   ' });
    expect(input).toMatchObject({ id: 'item-1', password: null, totpSecret: null, notes: null });
  });

  it.each([
    ['credit_card', { username: '', urls: [], password: null, totpSecret: null, ssid: '' }],
    ['wifi', { password: 'pw', totpSecret: null, username: '', urls: [], ssid: 'Home', wifiSecurity: 'WPA2/WPA3' }],
    ['identity', { password: null, firstName: 'Ada', cardholder: '', cardNumber: null }],
  ] as const)('a %s item sends only its own fields, plain ones never null', (kind, expected) => {
    const input = toSaveItemInput(
      kind,
      undefined,
      fields({ username: 'me', urls: 'a.example', ssid: 'Home', firstName: 'Ada', cardholder: 'Ada L' }),
      { password: 'pw', totpSecret: 'JBSW', cardNumber: '4111', cardCvv: '1', notes: '' },
    );
    expect(input).toMatchObject(expected);
    for (const value of Object.values(input)) expect(value).not.toBeUndefined();
    for (const key of ['username', 'cardholder', 'cardExpiry', 'firstName', 'lastName', 'email', 'phone', 'address', 'ssid', 'wifiSecurity'] as const) {
      expect(typeof input[key]).toBe('string');
    }
  });

  it('fills the editor from an item, with the default Wi-Fi security when none is stored', () => {
    const item = { title: 'Home', favorite: true, tags: ['a', 'b'], urls: ['x', 'y'], username: null, wifiSecurity: null } as unknown as ItemDetail;
    expect(editorFieldsFrom(item)).toMatchObject({ title: 'Home', favorite: true, tags: 'a, b', urls: 'x\ny', username: '', wifiSecurity: 'WPA2/WPA3' });
  });
});
