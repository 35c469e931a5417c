/** The credit roles of a track, in the order the credits editor offers them. */
export const CREDIT_ROLES = [
	'producer',
	'lyricist',
	'co-creator',
	'engineer',
	'writer',
	'composer',
	'arranger',
	'vocalist',
	'mixing',
	'mastering',
	'instrumentalist',
	'featuring'
] as const;

export type CreditRole = (typeof CREDIT_ROLES)[number];

/** A new, empty credit row. */
export const newCredit = () => ({ name: '', role: 'producer' as CreditRole });
