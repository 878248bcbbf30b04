// The commands of vetra-host. Each runs with its parsed words, prints to
// standard output (answers) and standard error (problems), and returns the
// process's exit status (host/cli.h).
#pragma once

#include <string>

#include "host/cli.h"

namespace Vetra::Host {

extern const CommandSpec kSetPathCommand;
extern const CommandSpec kGetPathCommand;
extern const CommandSpec kListCommand;
extern const CommandSpec kGalleryCommand;
extern const CommandSpec kPreviewsCommand;
extern const CommandSpec kCheckCommand;

// Sends each request given, or each line of standard input, and prints one
// answer per line. kSuccess when every request succeeded.
int runRequests(const Args& requests);

// `folder` as the plug-in should store it: absolute, so that later requests
// from elsewhere find it, and without a trailing "/". The empty text stays
// empty.
std::string folderToStore(const std::string& folder);

// Stores `folder` (already checked) as the templates folder.
int storeFolder(const std::string& folder);

// Makes the listings of this process run with settings of their own in a
// scratch folder, naming `folder` (already checked) as the templates folder:
// the user's settings are neither read nor changed, and when `folder` lacks
// the default picture it is made in the scratch folder, not in `folder`.
// Call it before the first request. Returns kSuccess, or kFailure after a
// message.
int lookWithoutStoring(const std::string& folder);
// True after lookWithoutStoring() when the default picture is the scratch
// folder's.
bool defaultPictureKeptOut();

// Says that no templates folder is stored and how to store one; returns
// kFailure.
int nothingStored();

// The stored templates folder, decoded, into `folder` (empty when none is
// stored). Returns kSuccess, or kFailure after a message.
int storedFolder(std::string& folder);

}  // namespace Vetra::Host
