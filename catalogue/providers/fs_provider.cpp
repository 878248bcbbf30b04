#include "catalogue/providers/fs_provider.h"

// To be written: the walk of the templates folder.
