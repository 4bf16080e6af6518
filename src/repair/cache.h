#pragma once
// The cache manager: backup (the data folder renamed to its sibling backup folder), restore (all,
// the account files, or the groups' smiles), delete, delete backup.
//
// Every step that moves user data is a rename inside the maker's folder, so a kill at any moment
// leaves each file whole in the data folder or in the backup:
//  - restore "all" moves the backup's entries into the data folder one by one (a folder missing
//    there moves whole); the backup's version wins over the data folder's, and what cannot move
//    stays in the backup folder, which is then kept and named;
//  - restore "account" and "smiles" copy what they restore into a staging folder first and then
//    swap each restored entry in, so only what is restored is replaced;
//  - deletes rename the folder aside first, so a folder is either whole or gone.
// Helpers that are put aside are named ".kivo_trash_..." in the maker's folder and swept at the
// start of the next operation.
#include <QString>

#include <string>

namespace kivo::repair {

// The questions and notices of the operations. Without one (one-key mode) nothing is asked and
// notices are left out: the one-key run asked its single question before it started, and a backup
// never covers an earlier one there, since nobody could be asked whether that one may go.
class CachePrompts
{
public:
    virtual ~CachePrompts() = default;
    // An information box titled "confirm you choose".
    virtual void information(const QString& text) = 0;
    // The warning dialog: text composed around an action word ("Do you confirm to ..."), or shown
    // as is. True when the user agreed.
    virtual bool warning(const QString& text, bool asIs) = 0;
};

enum class RestoreType { All = 0, Account = 1, Smiles = 2 };

class CacheManager
{
public:
    // appDataDir: the application-data folder, ending in "/".
    explicit CacheManager(std::string appDataDir);

    std::string dataDir() const;   // velmor/kivo/
    std::string backupDir() const; // velmor/kivo_bak/
    std::string makerDir() const;  // velmor/

    bool backup(CachePrompts* prompts);
    // type: the combo's index; anything but 0, 1, 2 fails.
    bool restore(int type, CachePrompts* prompts);
    bool cleanup(CachePrompts* prompts);
    bool cleanBackup(CachePrompts* prompts);

    // After a restore "all" that could not bring every file back: the folder that keeps the rest
    // (the backup folder); empty otherwise.
    const std::string& keptFolder() const { return m_keptFolder; }
    // After a backup without prompts that found an earlier backup: that backup was kept as it is
    // and the data folder left in place (the backup returned false).
    bool keptEarlierBackup() const { return m_keptEarlierBackup; }

private:
    std::string newTrashPath() const;
    void sweepTrash() const;
    bool restoreAll();
    bool restoreStaged(RestoreType type);
    bool deleteAside(const std::string& folder);

    std::string m_appData;
    std::string m_keptFolder;
    bool m_keptEarlierBackup = false;
};

} // namespace kivo::repair
