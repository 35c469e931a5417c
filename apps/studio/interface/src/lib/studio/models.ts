// The built-in lists of the music-generation (DiT) models and the lyrics and caption (LM)
// models, in the order the studio offers them and the settings page shows them.

export interface DitModel {
	id: string;
	name: string;
	parameters: string;
	vram: string;
	description: string;
}

export interface LmModel {
	id: string;
	name: string;
	size: string;
	description: string;
}

export const DIT_MODELS: readonly DitModel[] = Object.freeze([
	{
		id: 'acestep-v15-turbo',
		name: 'ACE-Step 1.5 Turbo',
		parameters: '2B',
		vram: '6 GB',
		description: 'Fast generation with good quality. Recommended for most users.'
	},
	{
		id: 'acestep-v15-sft',
		name: 'ACE-Step 1.5 SFT',
		parameters: '2B',
		vram: '6 GB',
		description: 'Fine-tuned for higher quality output. Slightly slower than Turbo.'
	},
	{
		id: 'acestep-v15-base',
		name: 'ACE-Step 1.5 Base',
		parameters: '2B',
		vram: '6 GB',
		description: 'Foundation model. Versatile and stable.'
	},
	{
		id: 'acestep-v15-xl',
		name: 'ACE-Step 1.5-XL',
		parameters: '4B',
		vram: '12 GB',
		description: 'Highest quality. Requires 12+ GB VRAM or cloud backend.'
	}
]);

export const LM_MODELS: readonly LmModel[] = Object.freeze([
	{
		id: 'acestep-5Hz-lm-1.7B',
		name: 'ACE-Step LM 1.7B',
		size: '~1.5 GB',
		description: 'Default lyrics model. Fast and lightweight.'
	},
	{
		id: 'acestep-5Hz-lm-7B',
		name: 'ACE-Step LM 7B',
		size: '~5 GB',
		description: 'Higher quality lyrics. Requires more VRAM.'
	},
	{
		id: 'lyra-lyrics-v2',
		name: 'Lyra Lyrics v2',
		size: '~3 GB',
		description: 'Specialized lyrics model with rhythm awareness.'
	}
]);
