import { Sparkles } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const AssistantPage = () => <PlaceholderPage title="AI Assistant" icon={Sparkles} />;
