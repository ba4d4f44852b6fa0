#pragma once

#include <QExplicitlySharedDataPointer>
#include <QString>

namespace utils {

/// A handle to a folder under the system temporary folder that exists as long
/// as a handle refers to it. Copies share one record; releasing the last handle
/// removes the folder and everything in it. Handles may be copied, released and
/// used to create children from several threads.
class TemporaryDirectory
{
public:
    TemporaryDirectory(); ///< the null handle
    TemporaryDirectory(const TemporaryDirectory &other);
    TemporaryDirectory(TemporaryDirectory &&other) noexcept;
    TemporaryDirectory &operator=(const TemporaryDirectory &other);
    TemporaryDirectory &operator=(TemporaryDirectory &&other) noexcept;
    ~TemporaryDirectory();

    /// A new top-level folder "<program>-<26 random z-base-32 characters>".
    /// Creation failures show as exists() == false.
    static TemporaryDirectory create();

    /// A new numbered subfolder ("0001", "0002", ...) of `parent`; it keeps the
    /// parent alive for as long as it lives.
    static TemporaryDirectory createChild(const TemporaryDirectory &parent);

    /// 26 characters of z-base-32 made from a fresh random UUID.
    static QString randomName();

    /// True when `name` has the form create() gives a top-level folder of this
    /// program. Guards the removal of a folder whose name was read back from a file.
    static bool isTemporaryName(const QString &name);

    bool isNull() const { return !d; }
    QString path() const;
    QString name() const;
    bool exists() const;

private:
    class Data;
    explicit TemporaryDirectory(Data *data);
    QExplicitlySharedDataPointer<Data> d;
};

} // namespace utils
