// Not part of the build: shows that OpenSSL's reference count orders a TLS session's copy before its free
// without ThreadSanitizer seeing it (the entries of cmake/tsan.supp). Build and run from this folder:
//   openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -subj /CN=localhost -days 1
//   g++ -std=c++20 -O1 -g -fsanitize=thread openssl-session-owners.cpp -lssl -lcrypto -o owners
//   ./owners           # two reports: OPENSSL_sk_free / OPENSSL_sk_dup and SSL_SESSION_free / memcpy
//   ./owners visible   # none: a mutex orders the two threads as well
// Two owners of one client session from a real TLS 1.3 handshake (so it holds the server's chain), as
// two pool threads are when libcurl's shared cache hands the same session to both handles: thread A
// copies it and drops its reference, thread B drops the last one later, which frees the session and
// its chain.
#include <openssl/ssl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

SSL_SESSION* clientSession() {
    SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX_use_certificate_chain_file(serverContext, "cert.pem");
    SSL_CTX_use_PrivateKey_file(serverContext, "key.pem", SSL_FILETYPE_PEM);
    SSL* server = SSL_new(serverContext);
    SSL* client = SSL_new(clientContext);
    BIO *serverEnd = nullptr, *clientEnd = nullptr;
    BIO_new_bio_pair(&serverEnd, 0, &clientEnd, 0);
    SSL_set_bio(server, serverEnd, serverEnd);
    SSL_set_bio(client, clientEnd, clientEnd);
    SSL_set_accept_state(server);
    SSL_set_connect_state(client);
    for (int i = 0; i < 20 && !(SSL_is_init_finished(client) && SSL_is_init_finished(server)); ++i) {
        SSL_do_handshake(client);
        SSL_do_handshake(server);
    }
    // The tickets go out before the byte; the client takes them while reading it.
    char byte = 'x';
    SSL_write(server, &byte, 1);
    SSL_read(client, &byte, 1);
    SSL_SESSION* session = SSL_get1_session(client);
    std::printf("%s, session with the server's chain: %s\n", SSL_get_version(client),
                SSL_SESSION_get0_peer(session) ? "yes" : "no");
    SSL_free(client);  // the caller is now the session's only owner
    SSL_free(server);
    SSL_CTX_free(clientContext);
    SSL_CTX_free(serverContext);
    return session;
}

}  // namespace

int main(int argc, char** argv) {
    const bool visible = argc > 1 && std::strcmp(argv[1], "visible") == 0;
    SSL_SESSION* session = clientSession();
    SSL_SESSION_up_ref(session);  // A's and B's references
    std::mutex mutex;
    std::condition_variable changed;
    bool aDone = false;
    SSL_SESSION* copy = nullptr;  // A's new session, kept as a handshake keeps it
    std::thread a([&] {
        copy = SSL_SESSION_dup(session);
        SSL_SESSION_free(session);  // not the last reference: only the atomic count goes down
        if (!visible) return;
        std::lock_guard<std::mutex> hold(mutex);
        aDone = true;
        changed.notify_all();
    });
    std::thread b([&] {
        if (visible) {
            std::unique_lock<std::mutex> hold(mutex);
            changed.wait(hold, [&] { return aDone; });
        } else {
            usleep(300 * 1000);  // A is done by then; the tool counts no sleep as ordering
        }
        SSL_SESSION_free(session);  // the last reference: the session and its chain are freed
    });
    a.join();
    b.join();
    SSL_SESSION_free(copy);
    std::puts(visible ? "ordered by a mutex as well" : "ordered by OpenSSL's reference count only");
    return 0;
}
