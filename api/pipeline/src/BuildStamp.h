#ifndef NYRA_LUMO_PROVIDER_BUILDSTAMP_H
#define NYRA_LUMO_PROVIDER_BUILDSTAMP_H

// The stamp of the build id: the release's date and time (UTC, yymmddHHMMSS) and its build number. Set here,
// by hand, when a release is cut, so that the same source always builds the same library.
#define NYRA_BUILD_TIMESTAMP "261228143000"
#define NYRA_BUILD_NUMBER "000000"

#endif
