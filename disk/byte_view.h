#pragma once
// Byte views of a QByteArray for the little-endian field helpers (disk/le.h), and the
// CRC-32 that GPT headers and entry arrays and the table backup file carry (zlib's).
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <span>
#include <zlib.h>

inline std::span<const std::uint8_t> bytes_of(const QByteArray& b)
{
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())};
}

inline std::span<std::uint8_t> bytes_of(QByteArray& b)
{
    return {reinterpret_cast<std::uint8_t*>(b.data()), static_cast<std::size_t>(b.size())};
}

inline std::uint32_t crc32_of(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}
