// aac_sbr_inject IN.aac OUT.aac [name=value...]: writes an HE-AAC (v2 with ps=1) ADTS stream from an
// AAC-LC one made by ffmpeg, for media fixtures. The names are SbrStreamOptions' fields; iid and icc
// take comma-separated values. Exits 1 with a message when the stream cannot be written.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "SbrPayloadWriter.h"

namespace {

// Parses the command line into one options struct, has SbrPayloadWriter build the whole output
// stream in memory, then writes it to disk under a temporary name. setOption stores each
// name=value in the struct, and main turns its false into an error exit. No file is opened until
// every option has been accepted, and the output path itself is touched only by the final rename,
// so an earlier failure leaves a file already there as it was.
bool setOption(aac_test::SbrStreamOptions& o, const std::string& name, const std::string& value) {
    // Replaces the field's previous values instead of appending to them. "1,-2,3" gives three
    // entries and "1,,2" gives 1, 0, 2, as atoi reads an empty item as 0; an empty value gives no
    // items and so returns false.
    auto list = [&](std::vector<int>& out) {
        out.clear();
        std::stringstream in(value);
        std::string item;
        while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
        return !out.empty();
    };
    const int v = std::atoi(value.c_str());
    struct Field {
        const char* name;
        int* target;
    };
    // The pointers lead into the caller's struct, so the table is rebuilt on each call. A further
    // int option needs only a row here; bool and list fields have other types and go through the
    // chain below.
    const Field ints[] = {{"amp_res", &o.amp_res},
                          {"start_freq", &o.start_freq},
                          {"stop_freq", &o.stop_freq},
                          {"xover_band", &o.xover_band},
                          {"freq_scale", &o.freq_scale},
                          {"alter_scale", &o.alter_scale},
                          {"noise_bands", &o.noise_bands},
                          {"limiter_bands", &o.limiter_bands},
                          {"limiter_gains", &o.limiter_gains},
                          {"interpol_freq", &o.interpol_freq},
                          {"smoothing_mode", &o.smoothing_mode},
                          {"first_header", &o.first_header},
                          {"header_every", &o.header_every},
                          {"envelopes", &o.envelopes},
                          {"freq_res", &o.freq_res},
                          {"envelope_level", &o.envelope_level},
                          {"noise_level", &o.noise_level},
                          {"invf_mode", &o.invf_mode},
                          {"iid_mode", &o.iid_mode},
                          {"icc_mode", &o.icc_mode},
                          {"ps_envelopes", &o.ps_envelopes}};
    for (const Field& f : ints)
        if (name == f.name) {
            *f.target = v;
            return true;
        }
    if (name == "coupling")
        o.coupling = v != 0;
    else if (name == "ps")
        o.ps = v != 0;
    else if (name == "enable_iid")
        o.enable_iid = v != 0;
    else if (name == "enable_icc")
        o.enable_icc = v != 0;
    else if (name == "ps_time_deltas")
        o.ps_time_deltas = v != 0;
    else if (name == "iid")
        return list(o.iid);
    else if (name == "icc")
        return list(o.icc);
    else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IN.aac OUT.aac [name=value...]\n", argv[0]);
        return 1;
    }
    aac_test::SbrStreamOptions options;
    // Options apply from left to right, so a repeated name keeps its last value.
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        // The split is at the first '=': "iid=1,-2" gives "iid" and "1,-2". The npos test must
        // come first, since eq + 1 would otherwise wrap to 0.
        if (eq == std::string::npos || !setOption(options, arg.substr(0, eq), arg.substr(eq + 1))) {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 1;
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const aac_test::Bytes lc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    const aac_test::Bytes he = aac_test::SbrPayloadWriter::writeStream(lc, options, &error);
    // An empty result is the failure signal; error holds the text to print.
    if (he.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }
    // Staying in the output's directory lets the rename work without crossing file systems.
    const std::string tmp = std::string(argv[2]) + ".part";
    {
        // The enclosing block ends the stream's life before the rename, so its buffer is flushed
        // and the file closed by then.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(he.data()), static_cast<std::streamsize>(he.size()));
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
