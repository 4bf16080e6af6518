/*
 * Decides whether the tool may start, by checking its private folder on the host. refusal skips
 * the check inside a sandbox. It asks the platform for the folder's state and, on a problem, logs
 * the detail and returns the user's text from textFor. textFor takes the problem as an int, so
 * tests can build the text without the platform.
 */
#include "core/privateplaces.h"

#include "platform/log/qclog.h"
#include "platform/os/privatefiles.h"
#include "platform/os/sandbox.h"

namespace kivo {

QString PrivatePlaces::textFor(const QString& folder, int problem)
{
    QString why;
    // The int must be a FolderProblem value; None gives empty text, the same as a usable folder.
    switch (static_cast<os::FolderProblem>(problem)) {
    case os::FolderProblem::None:
        return {};
    case os::FolderProblem::CannotCreate:
        why = tr("it cannot be created");
        break;
    case os::FolderProblem::NotAFolder:
        why = tr("a link or another kind of file stands under its name");
        break;
    case os::FolderProblem::OtherOwner:
        why = tr("it belongs to another user");
        break;
    case os::FolderProblem::OpenToOthers:
        why = tr("other users can enter it");
        break;
    case os::FolderProblem::LooseParent:
        why = tr("the folder above it can be changed by other users");
        break;
    }
    return tr("The tool's private folder %1 cannot be used: %2. Remove it (or what stands in its "
              "place) and start the tool again.")
        .arg(folder, why);
}

QString PrivatePlaces::refusal()
{
    // A non-empty sandbox root means the check does not apply, so the tool may start.
    if (!os::sandboxRoot().empty())
        return {};
    const os::PrivateFolder own = os::hostPrivateDir();
    if (own.ok())
        return {};
    QC_LOG("the private folder cannot be used, the run stops: %s", own.detail.c_str());
    // The log keeps the platform's detail, while the user sees the folder and the reason only.
    return textFor(QString::fromLocal8Bit(own.path.c_str()), static_cast<int>(own.problem));
}

} // namespace kivo
