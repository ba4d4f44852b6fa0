// The public front of the bundle file; the work is done in bundlefileimpl.cpp.

#include "common/bundlefile.h"

#include "bundlefileimpl.h"

namespace utils {

// A constructor cannot return the result of open(), so a failure shows only in isOpen(), which
// callers test before using the object.
BundleFile::BundleFile(const QString &path, OpenMode mode) : d(std::make_unique<detail::BundleFileImpl>())
{
    d->open(path, mode);
}

// Defined here because unique_ptr needs the complete BundleFileImpl to delete it; the closing
// happens in that class's destructor.
BundleFile::~BundleFile() = default;

bool BundleFile::isOpen() const
{
    return d->isOpen();
}

bool BundleFile::isValidEntryName(const QString &name)
{
    return detail::BundleFileImpl::isValidEntryName(name);
}

bool BundleFile::extract(const QString &directory, bool overwrite)
{
    return d->extract(directory, overwrite);
}

BundleFile::Compression BundleFile::compression() const
{
    return d->compression();
}

void BundleFile::setCompression(Compression compression)
{
    d->setCompression(compression);
}

bool BundleFile::addDirectory(const QString &path)
{
    return d->addDirectory(path);
}

bool BundleFile::addFile(const QString &path, const QString &sourcePath)
{
    return d->addFile(path, sourcePath);
}

bool BundleFile::addTree(const QString &sourceDirectory, const QString &path)
{
    return d->addTree(sourceDirectory, path);
}

bool BundleFile::flush()
{
    return d->flush();
}

// Reports nothing, not even a failed write; call flush() first where the outcome matters.
void BundleFile::close()
{
    d->close();
}

} // namespace utils
