// The chat's assistant agents, in the order the picker lists them.

export type AgentId = 'plove' | 'engineer';

export interface Agent {
	id: AgentId;
	name: string;
	icon: string;
	color: string;
	accentBg: string;
	description: string;
	systemPromptHint: string;
}

export const AGENTS: readonly Agent[] = [
	{
		id: 'plove',
		name: 'Plove',
		icon: '/plove-avatar.png',
		color: '#8B5CF6',
		accentBg: 'rgba(139, 92, 246, 0.12)',
		description: 'AI music producer -- writes lyrics, suggests parameters, triggers generation',
		systemPromptHint: 'You are Plove, an AI music producer.'
	},
	{
		id: 'engineer',
		name: 'The Engineer',
		icon: '/engineer-avatar.png',
		color: '#06B6D4',
		accentBg: 'rgba(6, 182, 212, 0.12)',
		description: 'Technical specialist -- extracts and refines generation parameters from your conversation',
		systemPromptHint: 'You are The Engineer, a technical music generation specialist.'
	}
];

export const DEFAULT_AGENT: Agent = AGENTS[0]!;

/** The agent of an id; an unknown id is shown as the default agent. */
export const agentById = (id: string): Agent => AGENTS.find((a) => a.id === id) ?? DEFAULT_AGENT;

/** The style variables of an element drawn in an agent's colours. */
export const agentStyle = (agent: Agent): string => `--agent-color: ${agent.color}; --agent-bg: ${agent.accentBg};`;
