// The product's name and its one-line slogan (sidebar, home title, About).
export const productName = 'velmor one';
export const productSlogan = 'Clean. Protect. Organize.';
