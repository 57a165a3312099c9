import { IdCard } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const IdentitiesPage = () => <PlaceholderPage title="Identities" icon={IdCard} />;
