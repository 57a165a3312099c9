import { ShieldCheck } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const SecurityCenterPage = () => <PlaceholderPage title="Security Center" icon={ShieldCheck} />;
