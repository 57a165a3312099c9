// How full the disk is, as the sidebar's bar and the home page read it.
import type { VolumeUsage } from '../../api/scans';
import type { Tone } from '../../components/ui/tone';

// Under 10 % free is low; exactly 10 % is not.
export function isLowOnSpace(volume: Pick<VolumeUsage, 'availableBytes' | 'totalBytes'>): boolean {
  return volume.totalBytes > 0 && volume.availableBytes / volume.totalBytes < 0.1;
}

// A low disk turns the usage bar to the danger colour.
export function storageBarTone(volume: Pick<VolumeUsage, 'availableBytes' | 'totalBytes'>): Tone {
  return isLowOnSpace(volume) ? 'danger' : 'accent';
}
