import { House } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const HomePage = () => <PlaceholderPage title="Home" icon={House} />;
