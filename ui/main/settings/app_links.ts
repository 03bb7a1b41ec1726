// Where the About panel's links lead: the one place these addresses are kept.
import type { AboutLinks } from '../../kit';

export const APP_LINKS: AboutLinks = {
  terms: 'https://tidewell.app/terms',
  privacy: 'https://tidewell.app/privacy',
  support: 'support@tidewell.app',
};

export const REPORT_SUBJECT = 'Tidewell Problem Report';
