// A folder's files served over HTTP on 127.0.0.1, for pages a browser must load as from a web server
// (media with byte ranges), and a headless chromium that opens the pages of a folder so served.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Support/Chromium.h"

namespace TestSupport {

// Serves the files of a folder (GET, with byte ranges, one request per connection), each connection on
// a thread of its own; the destructor closes every connection and joins the threads.
class THttpServer {
 public:
  // Throws std::runtime_error when it cannot listen.
  explicit THttpServer(std::string Root);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  int Port() const { return FPort; }

 private:
  void Accept();
  void Serve(int Client);

  const std::string FRoot;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FLock;  // guards FClients and FWorkers
  std::set<int> FClients;
  std::vector<std::thread> FWorkers;
  std::thread FAcceptor;
};

// A headless chromium, its profile in Folder, with Folder served to it.
class TServedBrowser : public THeadlessChromium {
 public:
  explicit TServedBrowser(const std::filesystem::path& Folder);
  // The served folder's address, with its trailing separator.
  std::string Site() const;

 private:
  THttpServer FServer;
};

}  // namespace TestSupport
