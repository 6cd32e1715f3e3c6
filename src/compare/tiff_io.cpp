/*
 * Adapts libtiff to the program through per-handle callbacks: errors are collected into a
 * TiffMessages, warnings are dropped, and two sets of client-file procedures let libtiff read a
 * MemorySource in place or read, write and seek through a DescriptorSink's descriptor.
 * collectingOptions installs the message handlers on open options, and openMemoryTiff and
 * openDescriptorTiff pass those options to TIFFClientOpenExt. throwTiffError and writeFailure turn
 * what was collected into the text a caller reports. The messages, source and sink are reached
 * through raw pointers, so each must outlive every handle that uses it.
 */
#include "compare/tiff_io.h"

#include "common/error.h"
#include "common/file_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaline::compare {

namespace {

// Texts longer than 1023 bytes are cut by vsnprintf; a null module becomes empty so that
// throwTiffError leaves out its "module: " prefix; returning 1 marks the message as handled.
int collectError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    static_cast<TiffMessages*>(user)->errors.push_back({module ? module : "", text});
    return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// --- a file in memory, read only

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* source = static_cast<MemorySource*>(handle);
    // A read at or past the end returns 0 bytes; otherwise the copy is clamped to what remains,
    // e.g. size 100, position 90, 100 asked gives 10.
    if (size <= 0 || source->position >= source->size)
        return 0;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(size), source->size - source->position);
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return static_cast<tmsize_t>(n);
}

// The memory file is opened "r" only, so every write fails.
tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<MemorySource*>(handle);
    const auto delta = static_cast<std::int64_t>(offset);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(source->position);
    else if (whence == SEEK_END)
        base = static_cast<std::int64_t>(source->size);
    // Only a seek before the start fails; one past the end is kept, and memoryRead then returns 0.
    if (base + delta < 0)
        return static_cast<toff_t>(-1);
    source->position = static_cast<toff_t>(base + delta);
    return source->position;
}

// Closing does nothing: the bytes and the descriptor stay the caller's.
int keepOpen(thandle_t) {
    return 0;
}

toff_t memorySize(thandle_t handle) {
    return static_cast<MemorySource*>(handle)->size;
}

// The bytes are handed out in place, so unmapping has nothing to free.
int memoryMap(thandle_t handle, void** base, toff_t* size) {
    auto* source = static_cast<MemorySource*>(handle);
    *base = const_cast<char*>(source->data);
    *size = source->size;
    return 1;
}

void memoryUnmap(thandle_t, void*, toff_t) {}

// --- a descriptor

tmsize_t sinkRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* sink = static_cast<DescriptorSink*>(handle);
    ssize_t n;
    // A read interrupted by a signal is retried; any other failure's errno is kept for
    // writeFailure.
    do
        n = ::read(sink->fd, buffer, static_cast<std::size_t>(size));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        sink->lastError = errno;
    return n;
}

tmsize_t sinkWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* sink = static_cast<DescriptorSink*>(handle);
    if (size <= 0)
        return 0;
    if (!writeAll(sink->fd, static_cast<const char*>(buffer), static_cast<std::size_t>(size))) {
        sink->lastError = errno;
        return -1;
    }
    return size;
}

toff_t sinkSeek(thandle_t handle, toff_t offset, int whence) {
    auto* sink = static_cast<DescriptorSink*>(handle);
    const off_t at = ::lseek(sink->fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        sink->lastError = errno;
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(at);
}

toff_t sinkSize(thandle_t handle) {
    // When fstat fails the size reads as 0.
    struct stat info {};
    return ::fstat(static_cast<DescriptorSink*>(handle)->fd, &info) == 0
               ? static_cast<toff_t>(info.st_size)
               : 0;
}

// Returning 0 refuses mapping, so libtiff reads the descriptor through sinkRead.
int noMap(thandle_t, void**, toff_t*) {
    return 0;
}

void noUnmap(thandle_t, void*, toff_t) {}

} // namespace

void throwTiffError(const std::string& what, const TiffMessages& messages, const char* fallback) {
    std::string text = what + ": ";
    if (messages.errors.empty()) {
        text += fallback;
    } else {
        // The first error heads the message and appears again among the trace lines below it.
        text += messages.errors.front().text;
        for (const TiffMessages::Message& message : messages.errors)
            text += "\n" + (message.module.empty() ? "" : message.module + ": ") + message.text;
    }
    throw Error(text);
}

TiffOpenOptionsHandle collectingOptions(TiffMessages& messages) {
    TiffOpenOptionsHandle options(TIFFOpenOptionsAlloc());
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), dropWarning, nullptr);
    return options;
}

TiffHandle openMemoryTiff(const std::string& name, MemorySource& source, TIFFOpenOptions* options) {
    return TiffHandle(TIFFClientOpenExt(name.c_str(), "r", &source, memoryRead, refuseWrite,
                                        memorySeek, keepOpen, memorySize, memoryMap, memoryUnmap,
                                        options));
}

TiffHandle openDescriptorTiff(const std::string& name, const char* mode, DescriptorSink& sink,
                              TIFFOpenOptions* options) {
    return TiffHandle(TIFFClientOpenExt(name.c_str(), mode, &sink, sinkRead, sinkWrite, sinkSeek,
                                        keepOpen, sinkSize, noMap, noUnmap, options));
}

std::string writeFailure(const DescriptorSink& sink, const TiffMessages& messages) {
    // An errno from a failed read, write or seek is preferred to libtiff's own first error.
    if (sink.lastError != 0)
        return std::strerror(sink.lastError);
    if (!messages.errors.empty())
        return messages.errors.front().text;
    return "TIFF encoding failed";
}

} // namespace tessaline::compare
