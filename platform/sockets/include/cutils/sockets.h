#pragma once
// Stand-in for the C utilities' local socket client.

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
// Sockets that init creates in "/dev/socket".
#define ANDROID_SOCKET_NAMESPACE_RESERVED 1
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2

#define ANDROID_RESERVED_SOCKET_PREFIX "/dev/socket/"

// A descriptor connected to the named local socket, or -1 (errno set).
int socket_local_client(const char* name, int namespaceId, int type);

#ifdef __cplusplus
}
#endif
