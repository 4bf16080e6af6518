// Files, folders and the places of the user: nothing can be read, written or found.
#include "nullos.h"

#include "platform/os/dirlist.h"
#include "platform/os/durablefile.h"
#include "platform/os/errortext.h"
#include "platform/os/fileaccess.h"
#include "platform/os/filelock.h"
#include "platform/os/fileops.h"
#include "platform/os/foldertree.h"
#include "platform/os/privatefiles.h"
#include "platform/os/replacefile.h"
#include "platform/os/safewrite.h"
#include "platform/os/userfolders.h"

namespace kivo::os {

using nullos::fail;
using nullos::failWith;

// Each stub returns its failure value through fail(), which also sets errno to ENOTSUP, so a
// caller that checks errno learns why.
PlaceResult writeFileDurably(const std::string&, const std::string&, PlaceMode)
{
    return fail(PlaceResult::Failed);
}
std::string temporaryNameFor(const std::string&)
{
    return fail(std::string());
}
std::size_t sweepStaleTemporaries(const std::string&)
{
    return fail(std::size_t{0});
}
ReadResult readFileStamped(const std::string&, std::size_t, std::string& out, FileStamp&)
{
    // out is emptied first, so nothing left in it from before can pass for file content.
    out.clear();
    return fail(ReadResult::Failed);
}
std::optional<FileStamp> fileStamp(const std::string&)
{
    return fail(std::optional<FileStamp>());
}

std::optional<unsigned> ownerOf(const std::string&)
{
    return fail(std::optional<unsigned>());
}
bool canWriteIn(const std::string&)
{
    return fail(false);
}
bool makeOwnerExecutable(std::FILE*)
{
    return fail(false);
}

// The empty Impl types give each pimpl class's unique_ptr a complete type to create and destroy.
struct ScopedFileLock::Impl
{
};
ScopedFileLock::ScopedFileLock(const std::string&) : m_impl(std::make_unique<Impl>())
{
    // A constructor cannot return a failure, so errno is set directly and locked() answers false.
    errno = ENOTSUP;
}
ScopedFileLock::~ScopedFileLock() = default;
bool ScopedFileLock::locked() const
{
    return false;
}
bool ScopedFileLock::advanceGeneration()
{
    return fail(false);
}
std::uint64_t lockGeneration(const std::string&)
{
    return fail(std::uint64_t{0});
}
bool lockedAppend(int, const char*, std::size_t)
{
    return fail(false);
}
int openForAppend(const std::string&)
{
    return fail(-1);
}

int createFileExclusive(const std::string&)
{
    return fail(-1);
}
bool writeNewFile(const std::string&, const std::string&)
{
    return fail(false);
}
int openRegularFileForRead(const std::string&)
{
    return fail(-1);
}
// No call here ever opens a descriptor, so there is nothing to close.
void closeFile(int) {}
std::string ensurePrivateFolder(const std::string&)
{
    // Hands back the reason text as the string.
    return fail(std::string(nullos::kNotSupported));
}
PrivateFolder checkPrivateFolder(const std::string& path)
{
    // The asked path is echoed back together with CannotCreate.
    return fail(PrivateFolder{path, FolderProblem::CannotCreate, nullos::kNotSupported});
}
PrivateFolder hostPrivateDir()
{
    // The path is empty and the detail gives the reason; the test checks both.
    return fail(PrivateFolder{std::string(), FolderProblem::CannotCreate, nullos::kNotSupported});
}
int tryLockFile(const std::string&)
{
    return fail(-1);
}
std::string makeUniqueFolder(const std::string&, const std::string&)
{
    return fail(std::string());
}
struct FolderAlias::Impl
{
};
// Unlike ScopedFileLock, construction leaves errno alone.
FolderAlias::FolderAlias(const std::string&) : m_impl(std::make_unique<Impl>()) {}
FolderAlias::~FolderAlias() = default;
unsigned actingUserId()
{
    return fail(static_cast<unsigned>(-1)); // nobody's
}
bool runsElevatedForAnotherUser()
{
    // The one answer here that is true, and it leaves errno untouched.
    return true; // rights that cannot be told are not trusted
}

bool copyToNewFile(const std::string&, const std::string&, std::string* why)
{
    // The reason is written only when why is non-null; false is returned either way.
    return failWith(why);
}
bool replaceFileWith(const std::string&, const std::string&, unsigned, std::string* why)
{
    return failWith(why);
}

bool replaceWithNewFile(const std::string&, const void*, std::size_t)
{
    return fail(false);
}
struct NewFile::Impl
{
};
NewFile::NewFile(std::string path) : m_path(std::move(path)), m_impl(std::make_unique<Impl>()) {}
NewFile::~NewFile() = default;
bool NewFile::ok() const
{
    return false;
}
bool NewFile::write(const void*, std::size_t)
{
    return fail(false);
}
bool NewFile::commit()
{
    return fail(false);
}
void NewFile::discard() {}
int createFileReplacing(const std::string&)
{
    return fail(-1);
}
std::FILE* openStream(const std::string&, StreamMode)
{
    // The explicit type is needed: from nullptr alone, T would be deduced as std::nullptr_t, not
    // std::FILE*.
    return fail<std::FILE*>(nullptr);
}

struct TreeFile::Impl
{
};
// FolderTree::open and createFile return null, so these objects never come from them.
TreeFile::TreeFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TreeFile::~TreeFile() = default;
bool TreeFile::write(const void*, std::size_t)
{
    return fail(false);
}
bool TreeFile::close()
{
    return fail(false);
}
struct FolderTree::Impl
{
};
FolderTree::FolderTree(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FolderTree::~FolderTree() = default;
std::unique_ptr<FolderTree> FolderTree::open(const std::string&, bool)
{
    return fail(std::unique_ptr<FolderTree>());
}
bool FolderTree::makeDirs(const std::string&, std::vector<std::string>*)
{
    return fail(false);
}
std::unique_ptr<TreeFile> FolderTree::createFile(const std::string&)
{
    return fail(std::unique_ptr<TreeFile>());
}
bool FolderTree::moveAside(const std::string&, const std::string&)
{
    return fail(false);
}
bool FolderTree::removeFile(const std::string&)
{
    return fail(false);
}
bool FolderTree::removeEmptyDir(const std::string&)
{
    return fail(false);
}
bool removeTree(const std::string&)
{
    return fail(false);
}
long long countFilesBelow(const std::string&)
{
    // -1LL makes T long long, matching the return type.
    return fail(-1LL);
}

DirListing listFolder(const std::string&, std::size_t)
{
    return fail(DirListing{});
}

std::string errorText(int)
{
    // The code is ignored, so ENOENT gets the same text as any other.
    return nullos::kNotSupported;
}
std::string lastErrorText()
{
    return nullos::kNotSupported;
}

std::string userConfigFolder()
{
    // The user's folders are empty strings and errno is untouched; the layers above see "no such
    // place".
    return {};
}
std::string userCacheFolder()
{
    return {};
}
std::string userStateFolder()
{
    return {};
}
std::string userTrashFolder()
{
    return {};
}
std::vector<std::string> systemProgramFolders()
{
    return {};
}
std::string hostsFile()
{
    return {};
}

} // namespace kivo::os

namespace kivo {

using nullos::fail;

OpenResult openTarget(const std::string& target, const std::vector<std::string>&)
{
    OpenResult result;
    // An empty target gives NoTarget, any other target NoProgram.
    result.status = target.empty() ? OpenResult::Status::NoTarget : OpenResult::Status::NoProgram;
    return fail(result);
}
bool moveToTrash(const std::string&, const std::string&)
{
    return fail(false);
}
void setFlushToDisk(bool) {}
// The observer is dropped and never called.
void setSyncObserver(std::function<void(SyncKind kind, const std::string& path)>) {}
bool syncFolder(const std::string&)
{
    return fail(false);
}
bool syncFile(const std::string&)
{
    return fail(false);
}
bool syncTree(const std::string&)
{
    return fail(false);
}

} // namespace kivo
