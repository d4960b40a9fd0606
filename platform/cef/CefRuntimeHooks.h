// Settings and test hooks of the runtime stand-in (process-wide). The program sets the data folder at
// start-up; tests use the rest.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace plat::cef {

// The folder from which a relative cookie storage path counts. Default: the user's application-data
// folder followed by "Corvo", the program's data folder.
void setDataFolder(const std::wstring& folder);
std::wstring dataFolder();

struct NetworkSettings {
    // Longest wait for a connection (TCP and TLS).
    std::chrono::milliseconds connectTimeout{30000};
    // A transfer that receives and sends nothing for this long ends with ERR_TIMED_OUT.
    std::chrono::milliseconds stallLimit{60000};
    // A PEM file of certificates trusted beside the system store; empty: the system store alone.
    std::string extraCaFile;
    // Hosts ("host" or "host:port" ignored past the host) whose pages the browser engine accepts when
    // they present one of the certificates of extraCaFile itself (a self-signed service certificate);
    // any other certificate of those hosts is still refused. Read when the engine starts.
    std::vector<std::string> pageHostsTrustingCaFile;
};
NetworkSettings networkSettings();
// Take effect for transfers that start afterwards.
void setConnectTimeout(std::chrono::milliseconds limit);
void setStallLimit(std::chrono::milliseconds limit);
void setExtraCaFile(const std::string& pemFile);
void setPageHostsTrustingCaFile(const std::vector<std::string>& hosts);

// Pages call into the program by navigating to addresses of its bridge schemes. With a gate set, only
// frames of the allowed pages may: the runtime's web-process half (the web-extension folder beside the
// helper program) marks the calls those frames make through an iframe's address, and a bridge
// navigation without the right mark never reaches the client. Read when the engine starts.
struct BridgeGate {
    // Lower-case scheme names; none: no gate, every navigation reaches the client as before.
    std::vector<std::string> schemes;
    // "scheme://host[:port]" as a page's origin reads: lower case, no default port, no slash.
    std::vector<std::string> origins;
    // Files inside this folder (links and ".." resolved) are allowed pages too; empty: none.
    std::string localFolder;
};
void setBridgeGate(const BridgeGate& gate);
BridgeGate bridgeGate();

// What a page may take of the machine, whatever its replies. Read when the engine starts.
struct PageLimits {
    // A web process (a page and the pages related to it) whose memory passes this many MiB is ended by
    // WebKit, which measures it every memoryPollSeconds: its pages report ERR_OUT_OF_MEMORY as their load
    // error, and their next navigation starts a new process. 0: no bound (WebKit's default).
    unsigned processMemoryMb = 1536;
    double memoryPollSeconds = 1.0;
};
void setPageLimits(const PageLimits& limits);
PageLimits pageLimits();

// Tasks posted to TID_IO wait until released (transfers already running go on).
void holdIoQueue();
void releaseIoQueue();
// True once every runtime thread has nothing queued, nothing running and no transfer in flight.
bool waitUntilIdle(std::chrono::milliseconds limit);
// Stops the threads (as CefShutdown, but later use starts them again), restores every setting and hook
// above, and empties the cookie store and puts it back in memory.
void resetForTests();

}  // namespace plat::cef
