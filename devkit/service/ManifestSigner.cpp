#include "ManifestSigner.h"

#include <QFile>

#include <cryptopp/osrng.h>
#include <cryptopp/xed25519.h>

namespace {
const QByteArray kPemBegin = QByteArrayLiteral("-----BEGIN PRIVATE KEY-----");
const QByteArray kPemEnd = QByteArrayLiteral("-----END PRIVATE KEY-----");

const CryptoPP::byte* bytes(const QByteArray& data)
{
    return reinterpret_cast<const CryptoPP::byte*>(data.constData());
}

// The DER inside the first PRIVATE KEY block; empty when there is none.
QByteArray derFromPem(const QByteArray& pem)
{
    const int begin = pem.indexOf(kPemBegin);
    const int end = pem.indexOf(kPemEnd, begin);
    if (begin < 0 || end < 0)
        return {};
    const QByteArray body = pem.mid(begin + kPemBegin.size(), end - begin - kPemBegin.size()).simplified();
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(body).replace(' ', QByteArray()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

QByteArray pemFromDer(const QByteArray& der)
{
    QByteArray pem = kPemBegin + '\n';
    const QByteArray text = der.toBase64();
    for (int i = 0; i < text.size(); i += 64)
        pem += text.mid(i, 64) + '\n';
    return pem + kPemEnd + '\n';
}

bool createKeyFile(const QString& path, QString* error)
{
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::ed25519::Signer signer;
    signer.AccessPrivateKey().GenerateRandom(random, CryptoPP::g_nullNameValuePairs);
    std::string der;
    CryptoPP::StringSink sink(der);
    signer.GetPrivateKey().Save(sink); // PKCS #8 version 1, as openssl writes it
    QFile file(path);
    const QByteArray pem = pemFromDer(QByteArray::fromStdString(der));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(pem) != pem.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
} // namespace

bool ManifestSigner::load(const QString& path, bool bCreate, QString* error)
{
    try {
        if (bCreate && !QFile::exists(path) && !createKeyFile(path, error))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the signing key %1: %2").arg(path, file.errorString());
            return false;
        }
        const QByteArray der = derFromPem(file.readAll());
        CryptoPP::StringSource source(bytes(der), static_cast<size_t>(der.size()), true);
        // Checks that the key is one of Ed25519 (OID 1.3.101.112), in either version of the PKCS #8 structure.
        const CryptoPP::ed25519::Signer signer(source);
        const auto& key = static_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey());
        m_seed = QByteArray(reinterpret_cast<const char*>(key.GetPrivateKeyBytePtr()),
                            CryptoPP::ed25519PrivateKey::SECRET_KEYLENGTH);
        m_publicKey = QByteArray(reinterpret_cast<const char*>(key.GetPublicKeyBytePtr()),
                                 CryptoPP::ed25519PrivateKey::PUBLIC_KEYLENGTH);
        return true;
    } catch (const CryptoPP::Exception&) {
        *error = QStringLiteral("%1 holds no Ed25519 private key in PEM (as openssl genpkey -algorithm ed25519 "
                                "writes it)")
                     .arg(path);
        return false;
    }
}

QByteArray ManifestSigner::signatureBase64(const QByteArray& body) const
{
    const CryptoPP::ed25519::Signer signer(bytes(m_seed));
    QByteArray signature(static_cast<int>(signer.MaxSignatureLength()), '\0');
    // Ed25519 signatures are deterministic: the generator is not used.
    const size_t length = signer.SignMessage(CryptoPP::NullRNG(), bytes(body), static_cast<size_t>(body.size()),
                                             reinterpret_cast<CryptoPP::byte*>(signature.data()));
    signature.truncate(static_cast<int>(length));
    return signature.toBase64();
}
