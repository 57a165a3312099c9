// The two editions of the front end. Which one a bundle is, is fixed when it
// is built (VELMOR_EDITION at build time; the product ships "focused") and
// nothing at run time changes it. Which routes an edition hides is read from
// the route table (app/routes.ts).

export type Feature = 'clean' | 'organize' | 'protect' | 'vault' | 'ai' | 'cloud';
export type EditionFeatures = Readonly<Record<Feature, boolean>>;
export type EditionName = 'full' | 'focused';

export const editions: Readonly<Record<EditionName, EditionFeatures>> = {
  full: { clean: true, organize: true, protect: true, vault: true, ai: true, cloud: true },
  focused: { clean: true, organize: true, protect: true, vault: false, ai: false, cloud: false },
};

// The literal "full" selects the full edition, anything else the focused one.
export function editionNamed(literal: string): EditionName {
  return literal === 'full' ? 'full' : 'focused';
}

export const buildEdition: EditionName = editionNamed(__VELMOR_EDITION__);

export function isFeatureEnabled(feature: Feature): boolean {
  return editions[buildEdition][feature];
}
