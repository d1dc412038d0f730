// The project's own plugin.h, for a host of its own: never the SDK's.
#error the project's plugin.h, for its own host, not the SDK's plug-ins
