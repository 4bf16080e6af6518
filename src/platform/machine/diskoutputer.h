#pragma once
// The disk side of package extraction: CDiskOutputer writes a package's entries below the folders
// its placeholders name, streaming each entry in bounded chunks, and never following a link out of
// those folders.
#include "platform/formats/extract.h"
#include "platform/os/foldertree.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kivo {

class CDiskOutputer : public IOutputer
{
public:
    CDiskOutputer(std::string root, ExtractRoots roots = {}, ExtractProgress progress = {},
                  ExtractCancel cancel = {});

    bool accept(const std::string&) override { return true; }
    bool write(const std::string& name, bool isDir, EntryData& data) override;
    bool keepGoing() override { return true; }
    void progress(int index, int total) override;
    bool wantsTotal() const override { return static_cast<bool>(m_progress); }

    using Target = PackagePaths::Target;
    Target resolve(const std::string& name) const { return m_paths.resolve(name); }

    const std::string& root() const { return m_paths.root(); } // ends in "/" unless empty
    int refusedEntries() const { return m_refused; }
    const ExtractCancel& cancel() const { return m_cancel; }

    // Deletes every file this writer wrote and every folder it made (when empty), newest first.
    void removeWritten();

    static constexpr int kMaxRetries = 5;

private:
    os::FolderTree* tree(PackagePaths::Base base);
    bool writeFile(os::FolderTree& tree, const Target& t, EntryData& data);

    struct Made
    {
        PackagePaths::Base base;
        std::string rel;
        bool isDir;
    };

    PackagePaths m_paths;
    ExtractProgress m_progress;
    ExtractCancel m_cancel;
    std::unique_ptr<os::FolderTree> m_trees[3];
    std::vector<Made> m_made;
    int m_refused = 0;
};

// Extracts a 7z archive from memory below root (and the placeholder roots). True when the whole
// archive was walked without error and no entry was refused. When the output passes the bounds
// of ExtractLimits, everything written is removed again. `error`, when given, receives a
// description of the failure for the diagnostic log.
bool extractPackage(const void* data, std::size_t size, const std::string& root, const ExtractRoots& roots,
                    ExtractProgress progress = {}, ExtractCancel cancel = {}, std::string* error = nullptr,
                    const ExtractLimits& limits = {});

} // namespace kivo
