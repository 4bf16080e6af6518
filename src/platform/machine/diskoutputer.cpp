#include "platform/machine/diskoutputer.h"

#include <string>
#include <utility>

namespace kivo {

namespace {

// The parent folder of a relative name; empty at the top.
std::string parentOf(const std::string& rel)
{
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

} // namespace

CDiskOutputer::CDiskOutputer(std::string root, ExtractRoots roots, ExtractProgress progress,
                             ExtractCancel cancel)
    : m_paths(std::move(root), std::move(roots)), m_progress(std::move(progress)), m_cancel(std::move(cancel))
{
}

void CDiskOutputer::progress(int index, int total)
{
    if (m_progress)
        m_progress(index, total);
}

os::FolderTree* CDiskOutputer::tree(PackagePaths::Base base)
{
    auto& t = m_trees[static_cast<int>(base)];
    if (!t)
        t = os::FolderTree::open(m_paths.folder(base), true);
    return t.get();
}

bool CDiskOutputer::write(const std::string& name, bool isDir, EntryData& data)
{
    const Target t = resolve(name);
    if (t.kind == Target::Kind::Skip)
        return true;
    if (t.kind == Target::Kind::Refuse) {
        ++m_refused; // skipped; the extraction as a whole reports failure
        return true;
    }
    os::FolderTree* folder = tree(t.base);
    if (!folder)
        return false;
    std::vector<std::string> made;
    const std::string parent = isDir ? t.rel : parentOf(t.rel);
    // A level that is a link or a file is not walked through: the entry fails.
    const bool parentOk = parent.empty() || folder->makeDirs(parent, &made);
    for (std::string& rel : made)
        m_made.push_back({t.base, std::move(rel), true});
    if (isDir)
        return true; // as the folder creation's result is not looked at
    return parentOk && writeFile(*folder, t, data);
}

bool CDiskOutputer::writeFile(os::FolderTree& folder, const Target& t, EntryData& data)
{
    std::unique_ptr<os::TreeFile> file = folder.createFile(t.rel);
    // A file that cannot be opened (locked, a folder or link in the way) is moved aside first.
    for (int retry = 0; !file && retry < kMaxRetries; ++retry) {
        folder.moveAside(t.rel, ".old");
        file = folder.createFile(t.rel);
    }
    if (!file)
        return false;
    m_made.push_back({t.base, t.rel, false});
    // The entry streams through in bounded chunks; a failed write cannot start over without the
    // data, so it fails the entry and leaves no cut file behind.
    bool ok = true;
    for (;;) {
        const unsigned char* chunk = nullptr;
        const long n = data.next(&chunk);
        if (n == 0)
            break;
        if (n < 0 || !file->write(chunk, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ok = file->close() && ok;
    if (!ok) {
        folder.removeFile(t.rel);
        m_made.pop_back();
    }
    return ok;
}

void CDiskOutputer::removeWritten()
{
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        os::FolderTree* folder = tree(it->base);
        if (!folder)
            continue;
        if (it->isDir)
            folder->removeEmptyDir(it->rel);
        else
            folder->removeFile(it->rel);
    }
    m_made.clear();
}

bool extractPackage(const void* data, std::size_t size, const std::string& root, const ExtractRoots& roots,
                    ExtractProgress progress, ExtractCancel cancel, std::string* error,
                    const ExtractLimits& limits)
{
    CDiskOutputer out(root, roots, std::move(progress), std::move(cancel));
    const ExtractError err = extractArchive(data, size, out, out.cancel(), limits);
    if (err == ExtractError::TooLarge)
        out.removeWritten(); // a package that would not fit leaves nothing behind
    if (error) {
        error->clear();
        if (err != ExtractError::Ok)
            *error = extractErrorText(err);
        if (out.refusedEntries() > 0) {
            if (!error->empty())
                *error += "; ";
            *error +=
                std::to_string(out.refusedEntries()) + " entries named outside their folder were refused";
        }
        if (err == ExtractError::TooLarge)
            *error += "; what was written is removed again";
    }
    return err == ExtractError::Ok && out.refusedEntries() == 0;
}

} // namespace kivo
