// Found through the calling folder's include directories only.
#define HELPED_SIGNATURE "{SSDDD}"
