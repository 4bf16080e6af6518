// The embedded Simplified Chinese catalogue: every entry in its own context, exact matching,
// and the dialogs picking up their own context's texts.
#include "widgets/dialogs.h"
#include "widgets/runningdialog.h"
#include "widgets/showlabel.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>
#include <iterator>

namespace {

// One catalogue row. The context and source together form the lookup key, and the translation is
// the exact text expected back.
struct Entry
{
    // Translation context: the class whose texts the entry belongs to, or QObject and Object for
    // shared texts.
    const char* context;
    // Key text, matched byte for byte, including leading and trailing blanks, case and the
    // spellings as written (for example "Cancle").
    const char* source;
    // Expected result as UTF-8. It is converted with QString::fromUtf8 at compare time, so the
    // source file must stay UTF-8 encoded.
    const char* translation;
};

// The whole catalogue, 204 entries, as the program's texts are written and shown.
const Entry kCatalogue[] = {
    // CompleteCheck
    {"CompleteCheck", "All files in the folder which you select are right!",
     "你选择路径下的所有文件都是合格的！"},
    {"CompleteCheck", "CurMd5:", "当前MD5："},
    {"CompleteCheck", "File Name:", "文件名："},
    {"CompleteCheck", "Input path do not exist!", "配置文件不存在!"},
    {"CompleteCheck", "Invalid files are as follow:", "不合格的文件如下："},
    {"CompleteCheck", "OriMd5:", "原始MD5："},
    {"CompleteCheck", "The following files are lost in your kivo:", "以下是你的Kivo丢失的文件："},
    {"CompleteCheck", "The following files are not in the config file:", "以下文件不在配置文件中："},
    // ConfirmDialog
    {"ConfirmDialog", "Cancle", "取消"},
    {"ConfirmDialog", "Confirm", "确定"},
    {"ConfirmDialog", "Do you confirm to ", "请确认你要"},
    {"ConfirmDialog", "you may lose your information!", "你可能会丢失你的个人信息"},
    // DiagnoseWindow
    {"DiagnoseWindow", "10minutes", "10分钟"},
    {"DiagnoseWindow", "120minutes", "120分钟"},
    {"DiagnoseWindow", "15minutes", "15分钟"},
    {"DiagnoseWindow", "30minutes", "30分钟"},
    {"DiagnoseWindow", "5minutes", "5分钟"},
    {"DiagnoseWindow", "60minutes", "60分钟"},
    {"DiagnoseWindow", "Can not get your IPS info", "无法获取网络运营商信息"},
    {"DiagnoseWindow", "Copy to clipbrd successfully", "已成功复制到剪切板！"},
    {"DiagnoseWindow", "CopyToClipbrd", "复制到剪切板"},
    {"DiagnoseWindow", "ISP", "网络运营商"},
    {"DiagnoseWindow", "One key diag", "一键诊断"},
    {"DiagnoseWindow", "Open", "打开"},
    {"DiagnoseWindow", "Open Containing Folder", "打开文件所在目录"},
    {"DiagnoseWindow", "Open File", "打开文件"},
    {"DiagnoseWindow", "Open bmp", "打开图片"},
    {"DiagnoseWindow", "OpenFolder", "打开目录"},
    {"DiagnoseWindow", "Please Input Download Url.", "请输入下载地址"},
    {"DiagnoseWindow", "Please select a Kivo.", "请先选择Kivo！"},
    {"DiagnoseWindow", "Press Begin button to start MD5 check...", "点击开始进行MD5检测..."},
    {"DiagnoseWindow", "Processing", "正在进行"},
    {"DiagnoseWindow", "Screenshot failed", "截屏失败"},
    {"DiagnoseWindow", "Screenshot successfully", "截屏成功"},
    {"DiagnoseWindow", "Select a directory", "选择一个目录"},
    {"DiagnoseWindow", "Single run is doing, please wait for finish",
     "正在进行单步处理，请等待单步处理结束后再进行操作"},
    {"DiagnoseWindow", "The folder you have selected is:", "您选择的目录是："},
    {"DiagnoseWindow", "Use Ie", "使用IE下载"},
    {"DiagnoseWindow", "Your Kivo is not running", "你的Kivo没有运行"},
    {"DiagnoseWindow", "break", "停止"},
    {"DiagnoseWindow", "detect", "检测"},
    {"DiagnoseWindow", "infinite", "无限制"},
    {"DiagnoseWindow", "warning", "警告"},
    // IspDialog
    {"IspDialog", "Copy to clipboard", "复制到剪切板"},
    {"IspDialog", "ISP", "网络运营商"},
    {"IspDialog", "OK", "确定"},
    // Object
    {"Object", " (size:", " (大小:"},
    {"Object", ", suspicious file", ", 可疑文件"},
    {"Object", "All Kivo cache files are in limite", "所有Kivo缓存文件大小都在允许范围内"},
    {"Object", "All files in the folder which you select are right!", "你选择路径下的所有文件都是合格的！"},
    {"Object", "CPU info:", "CPU信息："},
    {"Object", "CPU is high", "CPU占用率高"},
    {"Object", "CPU is not high", "CPU占用率不高"},
    {"Object", "CurMd5:", "当前MD5："},
    {"Object", "Default browser:", "默认浏览器："},
    {"Object", "Display Card Info:", "显卡信息："},
    {"Object", "Download failed!", "下载失败！"},
    {"Object", "Download successful!", "下载成功！"},
    {"Object", "Enter channel crash is not repired", "进频道崩溃修复失败"},
    {"Object", "Enter channel crash is repired", "进频道崩溃修复成功"},
    {"Object", "File Name:", "文件名："},
    {"Object", "Ie Version info:", "IE版本："},
    {"Object", "Input path do not exist!", "配置文件不存在"},
    {"Object", "Invalid files are as follow:", "不合格的文件如下："},
    {"Object", "OriMd5:", "原始MD5："},
    {"Object", "Os info:", "操作系统："},
    {"Object", "RAM info:", "内存信息："},
    {"Object", "Restore Browser failed", "还原默认浏览器失败"},
    {"Object", "Restore Browser succeed", "还原默认浏览器成功"},
    {"Object", "Restore Host failed", "修复Host失败"},
    {"Object", "Restore Host succeed", "修复Host成功"},
    {"Object", "The following files are big:", "以下是扫描到的大文件："},
    {"Object", "The following files are lost in your kivo:", "以下是你的Kivo丢失的文件："},
    {"Object", "The following files are not in the config file:", "以下文件不在配置文件中："},
    {"Object", "Update Flash Finish", "更新FLASH结束"},
    {"Object", "Update Flash not Finish", "更新FLASH终止"},
    {"Object", "Update IE failed", "更新IE失败"},
    {"Object", "Update IE successful", "更新IE成功"},
    {"Object", "Update Kivo Finish", "更新Kivo结束"},
    {"Object", "Update Kivo not Finish", "更新Kivo终止"},
    {"Object", "KivoBrowser hung is not repired", "kivobrowser卡修复失败"},
    {"Object", "KivoBrowser hung repired", "kivobrowser卡已修复"},
    {"Object", "Your Kivo is hung", "你的Kivo卡了"},
    {"Object", "Your Kivo is not running", "你的Kivo没有运行"},
    {"Object", "Your Kivo isn't hung", "你的Kivo没有卡"},
    {"Object", "Your hosts is OK", "你的HOST没问题"},
    {"Object", "Your hosts is not default setting", "你的HOST有异常"},
    {"Object", "catch dmp finish", "收集转储文件完毕！"},
    {"Object", "common download", "组件下载"},
    {"Object", "relative domain", "相关的域名"},
    {"Object", "scan files number:", "扫描文件数："},
    // QObject
    {"QObject", "...", "..."},
    {"QObject", "Backup failed! Fail reason:", "备份失败！失败原因："},
    {"QObject", "BigFileScan", "大文件扫描"},
    {"QObject", "Browser", "浏览器修复"},
    {"QObject", "Collect", "收集"},
    {"QObject", "Connect check", "连通性检测"},
    {"QObject", "Crash", "崩溃修复"},
    {"QObject", "Crash collect ok", "收集崩溃成功!"},
    {"QObject", "CrashCollect", "收集崩溃"},
    {"QObject", "Default browser", "浏览器检测"},
    {"QObject", "Default host", "HOST检测"},
    {"QObject", "Diagnose", "诊断"},
    {"QObject", "Download check", "下载检测"},
    {"QObject", "Enter Channel crash", "进频道崩溃"},
    {"QObject", "Get", "获取"},
    {"QObject", "Host", "Host"},
    {"QObject", "Hung", "卡修复"},
    {"QObject", "Hung detect", "卡检测"},
    {"QObject", "Input url is empty!", "输入路径为空！"},
    {"QObject", "Integrity check", "完整性校验"},
    {"QObject", "Kill kivobrowser", "结束kivobrowser进程"},
    {"QObject", "LogCollect", "收集日志"},
    {"QObject", "No business has been selected!", "没有选择业务！"},
    {"QObject", "No crash file", "没有崩溃文件！"},
    {"QObject", "OtherLog", "其它日志"},
    {"QObject", "Please select at least one item to process!", "选择至少一项你要的处理"},
    {"QObject", "Please select at least one item to repair!", "选择至少一项进行修复！"},
    {"QObject", "Please select at least one item to update!", "选择至少一项你要的更新"},
    {"QObject", "Please select at least one log you want to collect!", "选择至少一种你要收集的日志！"},
    {"QObject", "Repaire", "修复"},
    {"QObject", "Repire", "修复"},
    {"QObject", "Restore default browser", "还原默认浏览器"},
    {"QObject", "Restore default host", "修复Host"},
    {"QObject", "Scan", "扫描"},
    {"QObject", "Screenshot", "截屏"},
    {"QObject", "Select Num", "选择Kivo号"},
    {"QObject", "Select all", "全部选择"},
    {"QObject", "System info", "系统信息获取"},
    {"QObject", "The files for backup is not exist!", "要备份的文件不存在！"},
    {"QObject", "The folder which you select do not has a config file, please change a folder!",
     "您选择的路径中没有配置文件！"},
    {"QObject", "Update", "更新"},
    {"QObject", "Update flash", "更新flash"},
    {"QObject", "Update ie", "更新IE"},
    {"QObject", "Update kivo", "更新Kivo"},
    {"QObject", "UpdateLog", "更新日志"},
    {"QObject", "Warning", "警告"},
    {"QObject", "Kivo cache is already exist, do you want to cover it?", "Kivo缓存文件已经存在，是否覆盖？"},
    {"QObject", "Kivo tool", "Kivo诊断工具"},
    {"QObject", "KivoLog", "Kivo日志"},
    {"QObject", "You have backed up your files already", "您已经备份过了您的文件"},
    {"QObject", "You have restored your files already", "您已经还原过了您的文件"},
    {"QObject", "Your browser has error", "你的浏览器存在问题"},
    {"QObject", "Your browser is ok", "你的浏览器没问题"},
    {"QObject", "Your have cleaned files already or backup folder does not exist!",
     "您已经清理过了或者备份文件不存在！"},
    {"QObject", "Your have cleaned files already!", "您已经清理过了文件！"},
    {"QObject", "Your have update IE successful, plz restart your pc now!",
     "您已经成功更新IE，强烈建议您立即重启系统！"},
    {"QObject", "backup", "备份"},
    {"QObject", "backup files not exist!", "备份文件不存在，无法还原！"},
    {"QObject", "backup(rename)", "备份（重命名）"},
    {"QObject", "cache manager", "缓存管理"},
    {"QObject", "catch dmp", "收集转储文件"},
    {"QObject", "check", "检测"},
    {"QObject", "close Kivo", "关闭Kivo"},
    {"QObject", "confirm you choose", "确定你的选择"},
    {"QObject", "delete", "删除"},
    {"QObject", "detect", "检测"},
    {"QObject", "full", "完整"},
    {"QObject", "log collect ok", "收集日志成功！"},
    {"QObject", "mini", "迷你"},
    {"QObject", "no log file", "没有日志文件！"},
    {"QObject", "process", "处理"},
    {"QObject", "restore", "还原"},
    {"QObject", "select type", "选择还原类型"},
    {"QObject", "set runtime", "设置运行时间"},
    {"QObject", "zip screenshot photo", "打包截屏图"},
    // RepairWindow
    {"RepairWindow", "Backup Failed", "备份失败！"},
    {"RepairWindow", "Backup OK", "备份成功！"},
    {"RepairWindow", "Cancle", "取消操作"},
    {"RepairWindow", "Cancled Kivo update process", "取消Kivo升级"},
    {"RepairWindow", "Cancled cache process", "取消缓存管理"},
    {"RepairWindow", "Cleanup Failed", "清理失败！"},
    {"RepairWindow", "Cleanup OK", "清理成功！"},
    {"RepairWindow", "Do not always backup and restore files, confirm this time?",
     "请不要经常备份还原文件，确定这次要一键处理？"},
    {"RepairWindow", "IE update successful, plz restart your pc now", "已成功更新IE,强烈建议您重启计算机"},
    {"RepairWindow", "One key repair", "一键修复"},
    {"RepairWindow", "OpenFolder", "打开目录"},
    {"RepairWindow", "Processing", "正在进行"},
    {"RepairWindow", "Restore Failed", "还原失败！"},
    {"RepairWindow", "Restore OK", "还原成功！"},
    {"RepairWindow", "Single run is doing, please wait for finish",
     "正在进行单步处理，请等待单步处理结束后再进行操作"},
    {"RepairWindow", "account", "还原账号"},
    {"RepairWindow", "all", "全部还原"},
    {"RepairWindow", "backup", "备份"},
    {"RepairWindow", "cancle", "取消"},
    {"RepairWindow", "cleanbackup", "清理备份"},
    {"RepairWindow", "cleanup", "清理"},
    {"RepairWindow", "delete backup", "删除备份"},
    {"RepairWindow", "ok", "确定"},
    {"RepairWindow", "restore", "还原"},
    {"RepairWindow", "smiles", "还原表情"},
    // RunningDialog
    {"RunningDialog", "Cancle", "取消"},
    {"RunningDialog", "Forced to shut down", "强制关闭"},
    {"RunningDialog", "Please shut down your program and try again!", "请关闭您的Kivo程序后重新尝试"},
    {"RunningDialog", "Retry", "重试"},
    {"RunningDialog", "Warning", "警告"},
    // WarningDialog
    {"WarningDialog", "Cancle", "取消"},
    {"WarningDialog", "Confirm", "确定"},
    {"WarningDialog", "Do you confirm to ", "请确认你要"},
    {"WarningDialog", "Warning", "警告"},
    {"WarningDialog", "this will cover your last backup!", "这将会覆盖你之前的备份！"},
    // KivotoolMainWindow
    {"KivotoolMainWindow", "Clear output", "清理输出"},
    {"KivotoolMainWindow", "One diagnose task is running, confirm to quit?",
     "有诊断任务正在进行，确定退出？"},
    {"KivotoolMainWindow", "Quit", "退出程序"},
};
// Keeps the table honest. Adding or dropping an entry without updating the count, here and in the
// comment above, stops the build.
static_assert(std::size(kCatalogue) == 204);

// Fixture that installs the embedded catalogue for the length of each test, so every lookup goes
// through it.
class Catalogue : public ::testing::Test
{
protected:
    // ASSERT inside SetUp ends the test before its body runs, so a missing resource gives one
    // clear failure instead of a failure per entry.
    void SetUp() override
    {
        // The ":/" prefix is a Qt resource path, so the catalogue is read from data compiled into
        // the test binary, not from a file beside it.
        ASSERT_TRUE(m_translator.load(QStringLiteral(":/myapp.qm")));
        // Translators installed later are searched first. Installing only this one keeps the
        // expected results independent of other catalogues.
        ASSERT_TRUE(QCoreApplication::installTranslator(&m_translator));
    }
    // Removing the translator again leaves later tests in the same binary with untranslated source
    // texts.
    void TearDown() override { QCoreApplication::removeTranslator(&m_translator); }

    // Thin wrapper over QCoreApplication::translate. When no installed translator has the
    // context/source pair, Qt returns the source text unchanged, and NearMissesStayEnglish relies
    // on that.
    static QString translate(const char* context, const char* source)
    {
        return QCoreApplication::translate(context, source);
    }

    // A member, so it outlives its installation in SetUp and is still alive when TearDown removes
    // it.
    QTranslator m_translator;
};

// A plain TEST, not the fixture, so resource presence and loading are checked on their own and are
// not hidden behind SetUp's ASSERTs.
TEST(CatalogueResource, IsEmbeddedAndLoads)
{
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/myapp.qm")));
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/myapp.qm")));
    // A catalogue that loads but holds no messages would still pass load(). isEmpty() catches an
    // empty or stripped .qm file.
    EXPECT_FALSE(translator.isEmpty());
    // language() reports the language recorded inside the .qm file, so this catches a catalogue
    // built for another locale.
    EXPECT_EQ(translator.language(), QStringLiteral("zh_CN"));
}

// Walks all 204 rows. EXPECT rather than ASSERT reports every mismatch in one run, and the
// streamed text names the failing context and source.
TEST_F(Catalogue, EveryEntryTranslatesInItsContext)
{
    for (const Entry& e : kCatalogue)
        EXPECT_EQ(translate(e.context, e.source), QString::fromUtf8(e.translation))
            << e.context << " / \"" << e.source << "\"";
}

// The same source text maps to different results depending on the context, so callers must
// translate in their own class's context.
TEST_F(Catalogue, SameSourceTranslatesPerContext)
{
    // This context's entry ends with an exclamation mark.
    EXPECT_EQ(translate("CompleteCheck", "Input path do not exist!"), QString::fromUtf8("配置文件不存在!"));
    // The same source under Object has no trailing exclamation mark.
    EXPECT_EQ(translate("Object", "Input path do not exist!"), QString::fromUtf8("配置文件不存在"));
    // "Cancle" in RepairWindow gets the longer cancel-operation text.
    EXPECT_EQ(translate("RepairWindow", "Cancle"), QString::fromUtf8("取消操作"));
    // ConfirmDialog's "Cancle" gets the short text.
    EXPECT_EQ(translate("ConfirmDialog", "Cancle"), QString::fromUtf8("取消"));
    // Keys are case-sensitive: lowercase "cancle" in the same RepairWindow context is a separate
    // entry with the short text.
    EXPECT_EQ(translate("RepairWindow", "cancle"), QString::fromUtf8("取消"));
}

// Lookups are exact. Any difference in blanks, spelling, case or context finds nothing and yields
// the source text unchanged.
TEST_F(Catalogue, NearMissesStayEnglish)
{
    // Local anonymous type, because these cases carry no expected translation: the expected result
    // is the source itself.
    const struct
    {
        const char* context;
        const char* source;
    } cases[] = {
        {"ConfirmDialog", "Do you confirm to"},   // trailing blank missing
        {"WarningDialog", "Do you confirm to  "}, // one blank too many
        {"Object", "(size:"},                     // leading blank missing
        {"Object", " (size: "},
        {"ConfirmDialog", "Cancel"}, // the typo is the key
        {"QObject", "Repair"},
        {"QObject", "kivo tool"},                // case matters
        {"DiagnoseWindow", "Warning"},           // only "warning" is in this context
        {"IspDialog", "Cancle"},                 // known text, other context
        {"KivotoolMainWindow", "Kivo tool"},     // lives under QObject only
        {"Object", "Your Kivo is not running "}, // trailing blank added
    };
    // Expecting the source back proves that no entry matched, as Qt falls back to the source text
    // on a miss.
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.context, c.source), QString::fromUtf8(c.source))
            << c.context << " / \"" << c.source << "\"";
}

// Builds each dialog with the catalogue installed and checks that titles, labels and buttons come
// from that dialog's own context, not from QObject or another dialog.
TEST_F(Catalogue, DialogsShowTheirOwnContextsTexts)
{
    // QObject::tr runs after SetUp installed the catalogue, so the argument is already translated
    // under QObject before the dialog sees it.
    ConfirmDialog confirm(QObject::tr("backup"));
    // The title uses ConfirmDialog's "Confirm" entry.
    EXPECT_EQ(confirm.windowTitle(), QString::fromUtf8("确定"));
    // Label trace: ConfirmDialog's "Do you confirm to " text, then the translated argument, then
    // ", " and ConfirmDialog's "you may lose your information!" text. Lookup is by objectName, so
    // renaming the child in the dialog breaks this.
    EXPECT_EQ(confirm.findChild<QLabel*>(QStringLiteral("label"))->text(),
              QString::fromUtf8("请确认你要备份, 你可能会丢失你的个人信息"));
    // The button is looked up by objectName "cancleButton"; its text comes from ConfirmDialog's
    // own "Cancle" entry.
    EXPECT_EQ(confirm.findChild<QPushButton*>(QStringLiteral("cancleButton"))->text(),
              QString::fromUtf8("取消"));

    // Same argument as above, but WarningDialog builds its label from its own context's prefix and
    // suffix.
    WarningDialog warning(QObject::tr("backup"));
    // WarningDialog's title is its own "Warning" entry, not the "Confirm" used by ConfirmDialog.
    EXPECT_EQ(warning.windowTitle(), QString::fromUtf8("警告"));
    // The suffix here is WarningDialog's "this will cover your last backup!" entry, which
    // ConfirmDialog does not have.
    EXPECT_EQ(warning.findChild<QLabel*>(QStringLiteral("label"))->text(),
              QString::fromUtf8("请确认你要备份, 这将会覆盖你之前的备份！"));

    // Takes no argument; every text is fixed in the RunningDialog context.
    RunningDialog running;
    // Title from RunningDialog's "Warning" entry.
    EXPECT_EQ(running.windowTitle(), QString::fromUtf8("警告"));
    // Label from RunningDialog's "Please shut down your program and try again!" entry.
    EXPECT_EQ(running.findChild<QLabel*>(QStringLiteral("label"))->text(),
              QString::fromUtf8("请关闭您的Kivo程序后重新尝试"));
    // Found by objectName "forceButton"; text from RunningDialog's "Forced to shut down" entry.
    EXPECT_EQ(running.findChild<QPushButton*>(QStringLiteral("forceButton"))->text(),
              QString::fromUtf8("强制关闭"));
    // RunningDialog has its own "Cancle" entry, so this text comes from that context and not from
    // ConfirmDialog's.
    EXPECT_EQ(running.findChild<QPushButton*>(QStringLiteral("cancleButton"))->text(),
              QString::fromUtf8("取消"));

    // The argument is only content for the dialog; none of the checked texts depend on it.
    IspDialog isp(QStringLiteral("1.2.3.4"));
    // IspDialog's title uses its own "ISP" entry.
    EXPECT_EQ(isp.windowTitle(), QString::fromUtf8("网络运营商"));
    // Found by objectName "confirmButton"; text from IspDialog's "OK" entry.
    EXPECT_EQ(isp.findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
              QString::fromUtf8("确定"));
    // linkText() is the plain caption. text() on a ShowLabel holds link markup, as the layout
    // test's use of linkMarkup shows.
    EXPECT_EQ(isp.findChild<ShowLabel*>(QStringLiteral("copy"))->linkText(),
              QString::fromUtf8("复制到剪切板"));
}

} // namespace
