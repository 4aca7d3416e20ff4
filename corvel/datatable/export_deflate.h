#pragma once
// Internal to the XLSX writer: raw DEFLATE with its CRC-32, one pass over a stream of pieces,
// in fixed memory. ISA-L compresses worksheet text several times as fast as zlib does, to a
// slightly smaller size.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvel::exportdetail {

class RawDeflate
{
public:
    // Receives each piece of compressed output; it may throw, which leaves the stream unusable.
    using Sink = void (*)(void *context, const char *data, std::size_t size);

    RawDeflate(Sink sink, void *context);
    ~RawDeflate();
    RawDeflate(const RawDeflate &) = delete;
    RawDeflate &operator=(const RawDeflate &) = delete;

    // Compresses the next piece of the input. Answers false when the compressor fails.
    bool write(const char *data, std::size_t size);
    // Ends the stream: the rest of the output reaches the sink.
    bool finish();

    // The CRC-32 and the size of all input so far, as a ZIP entry records them.
    std::uint32_t crc() const { return m_crc; }
    std::uint64_t inputSize() const { return m_inputSize; }

private:
    bool run(const char *data, std::size_t size, bool last);

    struct State;
    std::unique_ptr<State> m_state;
    Sink m_sink;
    void *m_context;
    std::uint32_t m_crc = 0;
    std::uint64_t m_inputSize = 0;
};

} // namespace corvel::exportdetail
