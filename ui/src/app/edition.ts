// The two editions of the front end. Which one a bundle is, is fixed when it
// is built (VELMOR_EDITION at build time; the product ships "focused") and
// nothing at run time changes it.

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

// The first path segment each feature owns; an edition without the feature
// hides every route under it.
const featureSegments: ReadonlyArray<readonly [Feature, string]> = [
  ['vault', 'vault'],
  ['ai', 'assistant'],
  ['cloud', 'account'],
];

export function hiddenSegments(features: EditionFeatures): ReadonlySet<string> {
  return new Set(featureSegments.filter(([feature]) => !features[feature]).map(([, segment]) => segment));
}

// Strips one leading "/" and compares the first segment whole, so "/vaults"
// is not hidden by "vault".
export function isRouteHiddenIn(features: EditionFeatures, path: string): boolean {
  const rest = path.startsWith('/') ? path.slice(1) : path;
  const slash = rest.indexOf('/');
  const segment = slash === -1 ? rest : rest.slice(0, slash);
  return hiddenSegments(features).has(segment);
}

export function isFeatureEnabled(feature: Feature): boolean {
  return editions[buildEdition][feature];
}

export function isRouteHidden(path: string): boolean {
  return isRouteHiddenIn(editions[buildEdition], path);
}
