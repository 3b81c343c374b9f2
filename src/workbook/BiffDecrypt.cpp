/*
 * Decrypts a BIFF8 workbook stream in place when its FILEPASS record uses RC4 with the built-in
 * default password. KeysFor reads FILEPASS, builds the key deriver for the plain or the CryptoAPI
 * scheme, and checks the stored verifier against it. DecryptBiff8 then walks the record headers,
 * which stay in clear, and XORs each encrypted body byte with the keystream byte for that byte's
 * absolute position in the stream. Any layout that cannot be parsed or verified raises the
 * password error.
 */
#include "workbook/BiffDecrypt.h"

#include <QCryptographicHash>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "workbook/BiffRecords.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using namespace biff;

constexpr std::size_t kBlock = 1024;  // the key changes every 1024 bytes of the stream

[[noreturn]] void Protected() {
    PasswordProtected();
}

// Little-endian read; each byte goes through uint8_t first so that a negative char cannot
// sign-extend into the high bits.
std::uint16_t U16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) |
                                      (static_cast<std::uint8_t>(p[1]) << 8));
}
std::uint32_t U32(const char* p) {
    return static_cast<std::uint32_t>(U16(p)) | (static_cast<std::uint32_t>(U16(p + 2)) << 16);
}

// RC4 stream cipher. The constructor runs the key schedule and Next yields one keystream byte.
// Apply XORs a copy, and its state carries over between calls, so two calls continue one
// keystream.
class Rc4 {
public:
    explicit Rc4(const QByteArray& key) {
        for (int i = 0; i < 256; ++i) {
            m_s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        }
        // Being uint8_t, j and the other indices wrap modulo 256, as the cipher requires.
        std::uint8_t j = 0;
        for (std::size_t i = 0; i < 256; ++i) {
            j = static_cast<std::uint8_t>(
                j + m_s[i] +
                static_cast<std::uint8_t>(
                    key[static_cast<qsizetype>(i % static_cast<std::size_t>(key.size()))]));
            std::swap(m_s[i], m_s[j]);
        }
    }
    std::uint8_t Next() {
        ++m_i;
        m_j = static_cast<std::uint8_t>(m_j + m_s[m_i]);
        std::swap(m_s[m_i], m_s[m_j]);
        return m_s[static_cast<std::uint8_t>(m_s[m_i] + m_s[m_j])];
    }
    QByteArray Apply(QByteArray bytes) {
        for (char& ch : bytes) {
            ch = static_cast<char>(static_cast<std::uint8_t>(ch) ^ Next());
        }
        return bytes;
    }

private:
    std::array<std::uint8_t, 256> m_s{};
    std::uint8_t m_i = 0;
    std::uint8_t m_j = 0;
};

// For example, 0x00000102 becomes the bytes 02 01 00 00.
QByteArray Le32(std::uint32_t value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// The password as UTF-16LE bytes, low byte first; for ASCII characters each high byte is zero.
QByteArray DefaultPassword() {
    // Spreadsheets encrypt files protected against changes only with this password.
    const QString password = QStringLiteral("VelvetSweatshop");
    QByteArray out;
    for (const QChar ch : password) {
        out += static_cast<char>(ch.unicode() & 0xFF);
        out += static_cast<char>(ch.unicode() >> 8);
    }
    return out;
}

// The key of each 1024-byte block, by one of the two schemes.
class BlockKeys {
public:
    virtual ~BlockKeys() = default;
    [[nodiscard]] virtual QByteArray Key(std::uint32_t block) const = 0;
};

class PlainRc4Keys : public BlockKeys {
public:
    explicit PlainRc4Keys(const QByteArray& salt) {
        // Plain scheme: the first 5 bytes of the password's MD5 and the 16-byte salt are repeated
        // 16 times (336 bytes), hashed again, and cut to a 5-byte base.
        const QByteArray h0 =
            QCryptographicHash::hash(DefaultPassword(), QCryptographicHash::Md5).left(5);
        QByteArray buffer;
        for (int i = 0; i < 16; ++i) {
            buffer += h0 + salt;
        }
        m_base = QCryptographicHash::hash(buffer, QCryptographicHash::Md5).left(5);
    }
    // Each block's key is the full 16-byte MD5 of the base followed by the block number as four
    // little-endian bytes.
    [[nodiscard]] QByteArray Key(std::uint32_t block) const override {
        return QCryptographicHash::hash(m_base + Le32(block), QCryptographicHash::Md5);
    }

private:
    QByteArray m_base;
};

class CryptoApiKeys : public BlockKeys {
public:
    CryptoApiKeys(const QByteArray& salt, int keyBits)
        : m_base(QCryptographicHash::hash(salt + DefaultPassword(), QCryptographicHash::Sha1)),
          m_keyBits(keyBits) {}
    // The key is the SHA-1 of the base and the block number, cut to keyBits/8 bytes; for example,
    // 128 bits take 16 bytes and 56 bits take 7.
    [[nodiscard]] QByteArray Key(std::uint32_t block) const override {
        const QByteArray hash =
            QCryptographicHash::hash(m_base + Le32(block), QCryptographicHash::Sha1);
        // A 40-bit key is used as 128 bits, the rest zero.
        return m_keyBits == 40 ? hash.left(5) + QByteArray(11, '\0') : hash.left(m_keyBits / 8);
    }

private:
    QByteArray m_base;
    int m_keyBits;
};

// Whether the verifier decrypts to a value whose hash is the stored one.
bool Verifies(const BlockKeys& keys, const QByteArray& verifier, const QByteArray& hash,
              QCryptographicHash::Algorithm algorithm) {
    // Both fields are decrypted under the block-0 key in one keystream, with the hash continuing
    // where the verifier's 16 bytes end. Swapping the two calls would decrypt both wrongly.
    Rc4 rc4(keys.Key(0));
    const QByteArray plain = rc4.Apply(verifier);
    const QByteArray expected = rc4.Apply(hash);
    // Only the stored hash's length is compared: 16 bytes for MD5, 20 for SHA-1.
    return QCryptographicHash::hash(plain, algorithm).left(expected.size()) == expected;
}

std::unique_ptr<BlockKeys> KeysFor(const QByteArray& filePass) {
    // The first word of FILEPASS selects RC4 when it is 1. Any other value, or a body too short
    // for the version words, ends here.
    if (filePass.size() < 6 || U16(filePass.constData()) != 1) {
        Protected();  // XOR obfuscation, or nothing we know
    }
    const char* body = filePass.constData();
    const std::uint16_t major = U16(body + 2);
    const std::uint16_t minor = U16(body + 4);
    if (major == 1 && minor == 1) {
        // The plain scheme reads the salt at 6, the verifier at 22 and its hash at 38, each 16
        // bytes, so it needs 54 bytes.
        if (filePass.size() < 54) {
            Protected();
        }
        auto keys = std::make_unique<PlainRc4Keys>(filePass.mid(6, 16));
        if (!Verifies(*keys, filePass.mid(22, 16), filePass.mid(38, 16), QCryptographicHash::Md5)) {
            Protected();
        }
        return keys;
    }
    if (major >= 2 && major <= 4 && minor == 2 && filePass.size() >= 14) {
        // The header starts at 14 and the verifier block follows it. With headerSize 32, for
        // example, the verifier block is at 46, the salt at 50, the verifier at 66, the hash size
        // at 82 and the hash at 86, so 106 bytes are needed.
        const std::size_t headerSize = U32(body + 10);
        const std::size_t header = 14;
        const std::size_t verifier = header + headerSize;
        // A header size of at least 32 covers the words read at +8 and +16. The extra 60 bytes
        // cover salt size, salt, verifier, hash size and a 20-byte hash.
        if (headerSize < 32 || static_cast<std::size_t>(filePass.size()) < verifier + 60) {
            Protected();
        }
        const std::uint32_t algorithm = U32(body + header + 8);
        int keyBits = static_cast<int>(U32(body + header + 16));
        // A key size of zero is taken as 40 bits.
        keyBits = keyBits == 0 ? 40 : keyBits;
        if ((algorithm != 0 && algorithm != 0x6801) || keyBits < 40 || keyBits > 128 ||
            keyBits % 8 != 0 || U32(body + verifier) != 16) {
            Protected();
        }
        const auto hashSize = static_cast<qsizetype>(U32(body + verifier + 36));
        if (hashSize != 20 || filePass.size() < static_cast<qsizetype>(verifier) + 40 + 20) {
            Protected();
        }
        const auto start = static_cast<qsizetype>(verifier);
        auto keys = std::make_unique<CryptoApiKeys>(filePass.mid(start + 4, 16), keyBits);
        if (!Verifies(*keys, filePass.mid(start + 20, 16), filePass.mid(start + 40, 20),
                      QCryptographicHash::Sha1)) {
            Protected();
        }
        return keys;
    }
    Protected();
}

// Records the format leaves in clear in an encrypted stream.
bool InClear(std::uint16_t type) {
    switch (type) {
        case kBof:
        case kFilePass:
        case 0x0194:  // USREXCL
        case 0x0195:  // FILELOCK
        case 0x00E1:  // INTERFACEHDR
        case 0x0196:  // RRDINFO
        case 0x0138:  // RRDHEAD
            return true;
        default:
            return false;
    }
}

// The keystream at increasing stream positions.
class Keystream {
public:
    explicit Keystream(const BlockKeys& keys) : m_keys(keys) {}

    // Positions must rise within a block, because the cipher only steps forward. For example, pos
    // 1030 rekeys to block 1, discards 6 bytes and returns the seventh.
    std::uint8_t At(std::size_t pos) {
        const auto block = static_cast<std::uint32_t>(pos / kBlock);
        if (!m_rc4 || block != m_block) {
            m_rc4.emplace(m_keys.Key(block));
            m_block = block;
            m_offset = 0;
        }
        // Bytes never XORed, such as headers and records left in clear, still use up keystream, so
        // every position keeps its own byte.
        for (; m_offset < pos % kBlock; ++m_offset) {
            m_rc4->Next();
        }
        ++m_offset;
        return m_rc4->Next();
    }

private:
    const BlockKeys& m_keys;
    std::optional<Rc4> m_rc4;
    std::uint32_t m_block = 0;
    std::size_t m_offset = 0;
};

}  // namespace

// Throws instead of returning, so the callers above can treat it as the end of their path.
void PasswordProtected() {
    throw XlsError(
        "The workbook is password-protected: open it in a spreadsheet with its password and "
        "save it without one");
}

void DecryptBiff8(QByteArray& stream, std::size_t from, const QByteArray& filePass) {
    const std::unique_ptr<BlockKeys> keys = KeysFor(filePass);
    Keystream keystream(*keys);
    char* bytes = stream.data();
    const auto size = static_cast<std::size_t>(stream.size());
    std::size_t pos = from;
    // Headers are in clear, so the walk needs nothing decrypted; a damaged header ends
    // it, and the reader says what is wrong.
    while (pos + 4 <= size) {
        const std::uint16_t type = U16(bytes + pos);
        const std::size_t length = U16(bytes + pos + 2);
        const std::size_t body = pos + 4;
        // A record that claims more bytes than remain is cut at the end of the stream, so the XOR
        // never writes past the buffer.
        const std::size_t end = std::min(size, body + length);
        if (!InClear(type)) {
            // BOUNDSHEET's sheet position stays in clear.
            for (std::size_t at = type == kBoundSheet ? body + 4 : body; at < end; ++at) {
                bytes[at] =
                    static_cast<char>(static_cast<std::uint8_t>(bytes[at]) ^ keystream.At(at));
            }
        }
        pos = end;
    }
}

}  // namespace harvel
