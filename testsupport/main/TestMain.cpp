// Entry point of every test suite. Background transfers (the gateway library's pools, the browser
// runtime's IO thread) may still be finishing when the last test returns; exit() must not tear down
// OpenSSL under them, so its clean-up at exit is turned off before anything else initialises it.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

int main(int argc, char** argv) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
