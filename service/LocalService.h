// The whole service on loopback for the real program: the test gateway, the QR-code service, object
// storage and a page server (HTTPS) with our own test pages, plus a song the service offers for
// download: the catalogue's song files are the page server's "/media/<file>" (a test adds the files it
// offers to routes()). overrideText() is the CORVO_SERVICE_OVERRIDE value that points CorvoPC at it.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "ObjectStorage.h"
#include "QrCodeService.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "TestGateway.h"

namespace testsupport {

// What the service keeps in a folder of its own to start again as it was for a client still running
// against an earlier start (that client trusts the CA file and calls the ports it was given): the
// servers' certificates and keys, the CA bundle, and the ports it listens on ("ports", a line
// "<server> <port>" each).
struct KeptState {
    std::filesystem::path folder;  // empty: nothing kept (temp files, ports of the system's choosing)
    bool samePorts = false;        // listen on the ports kept there, or fail
};

class LocalService {
public:
    using Kept = KeptState;

    // pagesFolder: the page tree served at "/" (testsupport/fixtures/pages by default). Throws
    // std::runtime_error when a kept folder cannot be used, or with samePorts when no ports are kept
    // there or one of them is taken.
    explicit LocalService(const std::string& pagesFolder = defaultPagesFolder(), const Kept& kept = {});
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    static std::string defaultPagesFolder();

    TestGateway& gateway() { return gateway_; }
    QrCodeService& qr() { return qr_; }
    ObjectStorage& storage() { return storage_; }
    LoopbackServer& pages() { return *pages_; }
    FileRoutes& routes() { return routes_; }
    // "https://127.0.0.1:PORT" of the page server.
    std::string pageHost() const;
    // One PEM file holding the certificates of every part of the service.
    const std::string& caFile() const { return caFile_; }
    std::string overrideText() const;

    // The sign-in QR code stays unscanned ("10000") until the test confirms it, as a phone would; then
    // the next poll signs in (the catalogue's answer, "10006" with the token).
    void confirmQrSignIn(bool confirmed = true) { qrConfirmed_ = confirmed; }

    // The paths of the pages the program asked for, in order.
    std::vector<std::string> pagePaths() const;

    void stop();

private:
    // Where each server listens and keeps its certificate.
    struct Places {
        std::filesystem::path folder;
        ServicePlace gateway, qr, storage, pages;
    };
    static Places placesFor(const Kept& kept);
    void keepPorts();

    TempDir dir_;
    Places places_;
    TestGateway gateway_;
    QrCodeService qr_;
    ObjectStorage storage_;
    TestCertificate pageCertificate_;
    FileRoutes routes_;
    std::unique_ptr<LoopbackServer> pages_;
    std::string caFile_;
    std::atomic<bool> qrConfirmed_{false};
};

}  // namespace testsupport
