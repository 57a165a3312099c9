// The command palette is built separately; until then it renders nothing.
export function CommandPalette() {
  return null;
}
