// A plug-in that reaches further: connects to a TCP port on 127.0.0.1 and
// sends a line.
#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#define closesocket close
#endif

#include "reaches.h"

VEXB_REACHING_PLUGIN({
#if defined(_WIN32)
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(VEXB_SANDBOX_PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto fd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    send(fd, "a plug-in was here\n", 19, 0);
  closesocket(fd);
})
