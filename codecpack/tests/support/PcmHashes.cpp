// Recorded PCM digests: reading the list, comparing, recording.
#include "PcmHashes.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "TestPaths.h"

namespace codecpack_test {
namespace {

// One line of the list without its name: the digest of the encoded input, the digest of the PCM
// and the PCM's size in bytes.
struct Recorded {
    std::string input;
    std::string pcm;
    size_t bytes = 0;
};

// name -> digests, from the list in the source tree.
const std::map<std::string, Recorded>& recorded() {
    // The list is read once, at the first lookup; initialisation of a local static is thread-safe,
    // and later edits of the file go unseen by this process.
    static const std::map<std::string, Recorded> list = [] {
        std::map<std::string, Recorded> m;
        std::ifstream in(corvo::testpaths::sourceDir().string() + "/codecpack/tests/pcm_hashes.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string name;
            Recorded r;
            // A line with a missing or malformed field is skipped, and of two lines with one name
            // the later wins. If the file cannot be opened the map stays empty, so each case
            // reports that it has no recorded PCM.
            if (fields >> name >> r.input >> r.pcm >> r.bytes) m[name] = r;
        }
        return m;
    }();
    return list;
}

}  // namespace

std::string sha256Hex(const uint8_t* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7", and the 32 bytes of SHA-256 become 64
        // digits.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string checkPcm(const std::string& name, const std::vector<uint8_t>& input, const uint8_t* pcm,
                     size_t pcmBytes) {
    const std::string inputDigest = sha256Hex(input.data(), input.size());
    const std::string pcmDigest = sha256Hex(pcm, pcmBytes);
    if (const char* record = std::getenv("CODECPACK_RECORD_PCM_HASHES");
        record != nullptr && *record != '\0') {
        // The lock keeps lines from threads of this process apart; append mode keeps what earlier
        // cases wrote.
        static std::mutex lock;
        const std::lock_guard<std::mutex> hold(lock);
        std::ofstream out(record, std::ios::app);
        out << name << ' ' << inputDigest << ' ' << pcmDigest << ' ' << pcmBytes << '\n';
        return {};
    }
    const auto it = recorded().find(name);
    if (it == recorded().end()) return name + " has no recorded PCM (codecpack/tests/pcm_hashes.txt)";
    const Recorded& r = it->second;
    // The input is compared before the PCM, so a changed fixture is not mistaken for a change in
    // the decoder.
    if (r.input != inputDigest)
        return name +
               ": the input itself differs from the one recorded (a fixture made by another tool version?)";
    if (r.bytes != pcmBytes || r.pcm != pcmDigest) {
        std::ostringstream s;
        s << name << ": PCM differs from the recorded one (" << pcmBytes << " bytes, recorded " << r.bytes
          << ")";
        return s.str();
    }
    return {};
}

}  // namespace codecpack_test
