// Outcome, mode and callback types of the gateway library's file downloads.
#pragma once

#include <cstdint>

enum class DownloadStatus : int32_t { Succeeded = 0, Failed = 1, Cancelled = 2 };

// Restart never resumes; any other value resumes a partial download when it can.
enum class DownloadType : int32_t { Resume = 0, Restart = 1 };

// Final report of a download (and of a refusal): message is null on success and on cancel.
using DownloadStatusCallback = void (*)(const char* key, DownloadStatus status, const char* message,
                                        void* userData);
// Bytes received and expected by the current transfer; expected is 0 until the length is known.
using DownloadProgressCallback = void (*)(const char* key, int64_t received, int64_t expected,
                                          void* userData);
