#include "Support/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "Support/FileBytes.h"

namespace TestSupport {
namespace {

std::string ContentType(const std::string& Path) {
  const std::string Ext = std::filesystem::path(Path).extension().string();
  if (Ext == ".html") return "text/html; charset=utf-8";
  if (Ext == ".js") return "text/javascript";
  if (Ext == ".png") return "image/png";
  if (Ext == ".jpg") return "image/jpeg";
  if (Ext == ".mp4") return "video/mp4";
  if (Ext == ".webm") return "video/webm";
  if (Ext == ".ogv") return "video/ogg";
  if (Ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (Ext == ".m4s") return "video/iso.segment";
  if (Ext == ".swf") return "application/x-shockwave-flash";
  return "application/octet-stream";
}

}  // namespace

THttpServer::THttpServer(std::string Root) : FRoot(std::move(Root)) {
  FListener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof(Address);
  if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&Address), Size) != 0 ||
      ::listen(FListener, 64) != 0 ||
      ::getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Size) != 0) {
    if (FListener >= 0) ::close(FListener);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  FPort = ntohs(Address.sin_port);
  FAcceptor = std::thread([this] { Accept(); });
}

THttpServer::~THttpServer() {
  FStop = true;
  FAcceptor.join();
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    for (int Client : FClients) ::shutdown(Client, SHUT_RDWR);
  }
  for (std::thread& Worker : FWorkers) Worker.join();
  ::close(FListener);
}

void THttpServer::Accept() {
  while (!FStop) {
    pollfd Poll{FListener, POLLIN, 0};
    if (::poll(&Poll, 1, 100) <= 0) continue;
    const int Client = ::accept(FListener, nullptr, nullptr);
    if (Client < 0) continue;
    const std::lock_guard<std::mutex> Guard(FLock);
    FClients.insert(Client);
    FWorkers.emplace_back([this, Client] { Serve(Client); });
  }
}

void THttpServer::Serve(int Client) {
  std::string Request;
  char Buffer[4096];
  while (Request.find("\r\n\r\n") == std::string::npos && Request.size() < 65536) {
    const ssize_t Got = ::recv(Client, Buffer, sizeof(Buffer), 0);
    if (Got <= 0) break;
    Request.append(Buffer, static_cast<size_t>(Got));
  }
  std::string Response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::string Target;
  if (Request.rfind("GET ", 0) == 0) Target = Request.substr(4, Request.find(' ', 4) - 4);
  Target = Target.substr(0, Target.find('?'));
  if (!Target.empty() && Target.find("..") == std::string::npos) {
    const std::string Path = FRoot + Target;
    const std::string Body = ReadFile(Path);
    if (std::filesystem::is_regular_file(Path)) {
      size_t From = 0, To = Body.empty() ? 0 : Body.size() - 1;
      bool Partial = false;
      const size_t Range = Request.find("\r\nRange: bytes=");
      if (Range != std::string::npos && !Body.empty()) {
        const std::string Recipe = Request.substr(Range + 15, Request.find("\r\n", Range + 2) - Range - 15);
        From = std::stoul(Recipe);
        const std::string Last = Recipe.substr(Recipe.find('-') + 1);
        if (!Last.empty()) To = std::min(To, static_cast<size_t>(std::stoul(Last)));
        Partial = From <= To;
      }
      if (Partial || Range == std::string::npos || Body.empty()) {
        const std::string Part = Body.empty() ? "" : Body.substr(From, To - From + 1);
        Response = std::string(Partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
                   "Content-Type: " + ContentType(Path) +
                   "\r\nContent-Length: " + std::to_string(Part.size()) + "\r\nAccept-Ranges: bytes\r\n" +
                   (Partial ? "Content-Range: bytes " + std::to_string(From) + "-" + std::to_string(To) +
                                  "/" + std::to_string(Body.size()) + "\r\n"
                            : "") +
                   "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + Part;
      } else {
        Response = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
    }
  }
  for (size_t Sent = 0; Sent < Response.size();) {
    const ssize_t Done = ::send(Client, Response.data() + Sent, Response.size() - Sent, MSG_NOSIGNAL);
    if (Done <= 0) break;
    Sent += static_cast<size_t>(Done);
  }
  const std::lock_guard<std::mutex> Guard(FLock);
  FClients.erase(Client);
  ::close(Client);
}

TServedBrowser::TServedBrowser(const std::filesystem::path& Folder)
    : THeadlessChromium((Folder / "profile").string()), FServer(Folder.string()) {}

std::string TServedBrowser::Site() const {
  return "http://127.0.0.1:" + std::to_string(FServer.Port()) + "/";
}

}  // namespace TestSupport
