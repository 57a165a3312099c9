import { Image } from 'lucide-react';
import { PlaceholderPage } from '../../components/placeholder-page';

export const PhotosPage = () => <PlaceholderPage title="Photos" icon={Image} />;
