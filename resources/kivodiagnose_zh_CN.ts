<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CliOptions</name>
    <message>
        <source>
  kivodiagnose-cli onekey also takes:
      --exclude PART,...  leave parts out of the package: dumps, screenshots,
                       history (login history and authentication log), oldlogs
                       (this tool's log of earlier runs)
      --redact         replace the user's name and home folder, the host name,
                       addresses and account ids in every text by placeholders;
                       dumps, screenshots and other binary files are left out.
                       What each placeholder stands for stays on this computer
      --list           print what the package would hold and make nothing
  kivodiagnose-cli unredact PACKAGE
      Shows what the placeholders of a redacted package made on this computer
      stand for.
</source>
        <translation>
  kivodiagnose-cli onekey 还接受：
      --exclude PART,...  不把这些部分放入诊断包：dumps（内存转储）、screenshots（截图）、
                       history（登录历史和认证日志）、oldlogs（本工具以前运行的日志）
      --redact         把所有文本中的用户名和主文件夹、主机名、地址和帐号替换为占位符；
                       内存转储、截图和其他二进制文件不放入诊断包。
                       每个占位符代表什么只保存在本机
      --list           列出诊断包将包含的内容，不生成任何文件
  kivodiagnose-cli unredact PACKAGE
      显示在本机生成的脱敏诊断包中各占位符代表的内容。
</translation>
    </message>
    <message>
        <source>Unknown part to exclude: %1 (dumps, screenshots, history, oldlogs)</source>
        <translation>未知的排除部分：%1（可用 dumps、screenshots、history、oldlogs）</translation>
    </message>
    <message>
        <source>unredact needs one package file</source>
        <translation>unredact 需要一个诊断包文件</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 需要一个值</translation>
    </message>
    <message>
        <source>A command is needed</source>
        <translation>需要一个命令</translation>
    </message>
    <message>
        <source>Try: kivodiagnose-cli --help</source>
        <translation>请尝试：kivodiagnose-cli --help</translation>
    </message>
    <message>
        <source>Unknown check: %1</source>
        <translation>未知的检查项：%1</translation>
    </message>
    <message>
        <source>Unknown command: %1</source>
        <translation>未知的命令：%1</translation>
    </message>
    <message>
        <source>Unknown option: %1</source>
        <translation>未知的选项：%1</translation>
    </message>
    <message>
        <source>Unknown step: %1</source>
        <translation>未知的步骤：%1</translation>
    </message>
    <message>
        <source>check download needs a download item</source>
        <translation>check download 需要一个下载项</translation>
    </message>
    <message>
        <source>check needs the name of a check</source>
        <translation>check 需要检查项的名称</translation>
    </message>
    <message>
        <source>check ping needs a business of iplist.txt</source>
        <translation>check ping 需要 iplist.txt 中的一个业务</translation>
    </message>
    <message>
        <source>Usage:
  kivodiagnose-cli onekey [--output DIR] [--skip STEP,...] [--json]
      Runs the ten one-key steps in order and packs everything into one package, with
      manifest.json inside and &lt;package&gt;.sha256 beside it. Progress goes to standard
      error; the package's path to standard output.
      --output DIR     put the package and its .sha256 file into DIR
      --skip STEP,...  leave steps out, by name or number: 0 sysinfo, 1 integrity,
                       2 connect, 3 download, 4 logs, 5 crash, 6 browser, 7 hosts,
                       8 hung, 9 bigfiles
      --json           print a JSON summary instead of the path: package, sha256,
                       exit code and every step's result and duration
  kivodiagnose-cli check integrity|hosts|browser|bigfiles
  kivodiagnose-cli check ping BUSINESS
  kivodiagnose-cli check download ITEM
      Runs one check and prints its result text. BUSINESS is a business of
      iplist.txt; ITEM a download item by name or number (1 to 4).
  kivodiagnose-cli --help

Exit codes:
  0    every step ran and found nothing wrong
  1    something was found
  2    a step could not run, or the package could not be made
  64   wrong command line
  130  interrupted

Ctrl-C stops after the current step, removes the files the run made and exits with
130; a second Ctrl-C also cuts the current step short.
</source>
        <translation>用法：
  kivodiagnose-cli onekey [--output DIR] [--skip STEP,...] [--json]
      按顺序运行一键诊断的十个步骤，并把所有内容打成一个诊断包，包内带 manifest.json，
      包旁边带 &lt;诊断包&gt;.sha256。进度输出到标准错误；诊断包的路径输出到标准输出。
      --output DIR     把诊断包及其 .sha256 文件放到 DIR
      --skip STEP,...  跳过步骤，用名称或编号：0 sysinfo，1 integrity，
                       2 connect，3 download，4 logs，5 crash，6 browser，7 hosts，
                       8 hung，9 bigfiles
      --json           输出 JSON 摘要而不是路径：诊断包、sha256、
                       退出码以及每个步骤的结果和耗时
  kivodiagnose-cli check integrity|hosts|browser|bigfiles
  kivodiagnose-cli check ping BUSINESS
  kivodiagnose-cli check download ITEM
      运行一项检查并输出其结果文本。BUSINESS 是 iplist.txt 中的一个业务；
      ITEM 是一个下载项，用名称或编号（1 到 4）。
  kivodiagnose-cli --help

退出码：
  0    所有步骤都已运行且未发现问题
  1    发现了问题
  2    有步骤无法运行，或无法生成诊断包
  64   命令行有误
  130  已中断

Ctrl-C 会在当前步骤结束后停止，删除本次运行产生的文件并以 130 退出；
再按一次 Ctrl-C 还会立即中止当前步骤。
</translation>
    </message>
    <message>
        <source>
  kivodiagnose-cli repair integrity [--package FILE]
      Puts back the client&apos;s files the integrity check finds damaged or missing, from
      the installer package of the installed version: FILE, or the one the package
      server offers. Damaged files are kept in a backup folder; files that are not in
      the configuration are left alone. Ends with the integrity check run again.
      Exit codes: 0 repaired, 1 some files could not be put back, 2 the repair could
      not run (the client runs, no configuration or no package), 130 interrupted.
</source>
        <translation>
  kivodiagnose-cli repair integrity [--package FILE]
      从已安装版本的安装包中恢复完整性检查发现损坏或缺失的客户端文件：安装包为 FILE，
      或由安装包服务器提供。损坏的文件会保存在备份文件夹中；不在配置文件中的文件保持不动。
      最后会再次运行完整性检查。
      退出码：0 已修复，1 部分文件未能恢复，2 无法修复（客户端正在运行、没有配置文件或
      没有安装包），130 被中断。
</translation>
    </message>
    <message>
        <source>repair needs what to repair: integrity</source>
        <translation>repair 需要指定修复对象：integrity</translation>
    </message>
</context>
<context>
    <name>kivo::cli::CliRunner</name>
    <message>
        <source>Left out of the package: %1</source>
        <translation>未放入诊断包：%1</translation>
    </message>
    <message>
        <source>The package is redacted, but the record of what its placeholders stand for could not be saved (the diagnostic log says why)</source>
        <translation>诊断包已脱敏，但无法保存占位符对照表（原因见诊断日志）</translation>
    </message>
    <message>
        <source>The package is redacted; to see what its placeholders stand for: kivodiagnose-cli unredact %1</source>
        <translation>诊断包已脱敏；查看占位符代表的内容：kivodiagnose-cli unredact %1</translation>
    </message>
    <message>
        <source>  integrity: %1 / %2 files, %3 MiB/s</source>
        <translation>  完整性检查：%1 / %2 个文件，%3 MiB/s</translation>
    </message>
    <message>
        <source>%1: %2 (%3, %4 ms)</source>
        <translation>%1：%2（%3，%4 毫秒）</translation>
    </message>
    <message>
        <source>%1: not run</source>
        <translation>%1：未运行</translation>
    </message>
    <message>
        <source>Cannot make the folder %1; the package stays at %2</source>
        <translation>无法创建目录 %1；诊断包仍在 %2</translation>
    </message>
    <message>
        <source>Cannot move the package's checksum file to %1</source>
        <translation>无法将诊断包的校验文件移动到 %1</translation>
    </message>
    <message>
        <source>Cannot move the package to %1 (%2); it stays at %3</source>
        <translation>无法将诊断包移动到 %1（%2）；它仍在 %3</translation>
    </message>
    <message>
        <source>The collected files stay in %1</source>
        <translation>已收集的文件保留在 %1</translation>
    </message>
    <message>
        <source>Cannot remove %1</source>
        <translation>无法删除 %1</translation>
    </message>
    <message>
        <source>Interrupted: removing the files this run made</source>
        <translation>已中断：正在删除本次运行产生的文件</translation>
    </message>
    <message>
        <source>Interrupted: stopping after the current step (Ctrl-C again stops it now)</source>
        <translation>已中断：当前步骤结束后停止（再按 Ctrl-C 立即停止）</translation>
    </message>
    <message>
        <source>Interrupted: stopping now</source>
        <translation>已中断：立即停止</translation>
    </message>
    <message>
        <source>No business &quot;%1&quot; in iplist.txt</source>
        <translation>iplist.txt 中没有业务“%1”</translation>
    </message>
    <message>
        <source>Packing...</source>
        <translation>正在打包...</translation>
    </message>
    <message>
        <source>The package's checksum file could not be written</source>
        <translation>无法写入诊断包的校验文件</translation>
    </message>
    <message>
        <source>The package could not be made</source>
        <translation>无法生成诊断包</translation>
    </message>
    <message>
        <source>Unknown download item: %1; the items are:</source>
        <translation>未知的下载项：%1；可用的下载项：</translation>
    </message>
    <message>
        <source>[%1/%2] %3</source>
        <translation>[%1/%2] %3</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>检查</translation>
    </message>
    <message>
        <source>%1: still running, %2 s so far (Ctrl-C stops it)</source>
        <translation>%1：仍在运行，已用 %2 秒（按 Ctrl-C 停止）</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>finding</source>
        <translation>发现问题</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>not run</source>
        <translation>未运行</translation>
    </message>
    <message>
        <source>Packing</source>
        <translation>打包</translation>
    </message>
    <message>
        <source>Package: %1</source>
        <translation>诊断包：%1</translation>
    </message>
</context>
<context>
    <name>CompleteCheck</name>
    <message>
        <source>All files in the folder which you select are right!</source>
        <translation>你选择路径下的所有文件都是合格的！</translation>
    </message>
    <message>
        <source>CurMd5:</source>
        <translation>当前MD5：</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>文件名：</translation>
    </message>
    <message>
        <source>Input path do not exist!</source>
        <translation>配置文件不存在!</translation>
    </message>
    <message>
        <source>Invalid files are as follow:</source>
        <translation>不合格的文件如下：</translation>
    </message>
    <message>
        <source>OriMd5:</source>
        <translation>原始MD5：</translation>
    </message>
    <message>
        <source>The following files are lost in your kivo:</source>
        <translation>以下是你的Kivo丢失的文件：</translation>
    </message>
    <message>
        <source>The following files are not in the config file:</source>
        <translation>以下文件不在配置文件中：</translation>
    </message>
</context>
<context>
    <name>ConfirmDialog</name>
    <message>
        <source>Cancle</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Do you confirm to </source>
        <translation>请确认你要</translation>
    </message>
    <message>
        <source>you may lose your information!</source>
        <translation>你可能会丢失你的个人信息</translation>
    </message>
</context>
<context>
    <name>DiagnoseWindow</name>
    <message>
        <source>10minutes</source>
        <translation>10分钟</translation>
    </message>
    <message>
        <source>120minutes</source>
        <translation>120分钟</translation>
    </message>
    <message>
        <source>15minutes</source>
        <translation>15分钟</translation>
    </message>
    <message>
        <source>30minutes</source>
        <translation>30分钟</translation>
    </message>
    <message>
        <source>5minutes</source>
        <translation>5分钟</translation>
    </message>
    <message>
        <source>60minutes</source>
        <translation>60分钟</translation>
    </message>
    <message>
        <source>Can not get your IPS info</source>
        <translation>无法获取网络运营商信息</translation>
    </message>
    <message>
        <source>Copy to clipbrd successfully</source>
        <translation>已成功复制到剪切板！</translation>
    </message>
    <message>
        <source>CopyToClipbrd</source>
        <translation>复制到剪切板</translation>
    </message>
    <message>
        <source>ISP</source>
        <translation>网络运营商</translation>
    </message>
    <message>
        <source>One key diag</source>
        <translation>一键诊断</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Open Containing Folder</source>
        <translation>打开文件所在目录</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <source>Open bmp</source>
        <translation>打开图片</translation>
    </message>
    <message>
        <source>OpenFolder</source>
        <translation>打开目录</translation>
    </message>
    <message>
        <source>Please Input Download Url.</source>
        <translation>请输入下载地址</translation>
    </message>
    <message>
        <source>Please select a Kivo.</source>
        <translation>请先选择Kivo！</translation>
    </message>
    <message>
        <source>Press Begin button to start MD5 check...</source>
        <translation>点击开始进行MD5检测...</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>正在进行</translation>
    </message>
    <message>
        <source>Screenshot failed</source>
        <translation>截屏失败</translation>
    </message>
    <message>
        <source>Screenshot successfully</source>
        <translation>截屏成功</translation>
    </message>
    <message>
        <source>Select a directory</source>
        <translation>选择一个目录</translation>
    </message>
    <message>
        <source>Single run is doing, please wait for finish</source>
        <translation>正在进行单步处理，请等待单步处理结束后再进行操作</translation>
    </message>
    <message>
        <source>The folder you have selected is:</source>
        <translation>您选择的目录是：</translation>
    </message>
    <message>
        <source>Use Ie</source>
        <translation>使用IE下载</translation>
    </message>
    <message>
        <source>Your Kivo is not running</source>
        <translation>你的Kivo没有运行</translation>
    </message>
    <message>
        <source>break</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>detect</source>
        <translation>检测</translation>
    </message>
    <message>
        <source>infinite</source>
        <translation>无限制</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Saved to: %1</source>
        <translation>已保存到：%1</translation>
    </message>
    <message>
        <source>This step takes up to %1 seconds.</source>
        <translation>此步骤最长需要 %1 秒。</translation>
    </message>
    <message>
        <source>Runs until the client is found hung or exits; press &quot;%1&quot; to end it.</source>
        <translation>将一直运行，直到发现Kivo卡死或Kivo退出；点击“%1”可结束。</translation>
    </message>
    <message>
        <source>Runs for up to %1 minutes, less if the client is found hung; press &quot;%2&quot; to end it sooner.</source>
        <translation>最长运行 %1 分钟，发现Kivo卡死时会提前结束；点击“%2”可提前结束。</translation>
    </message>
    <message>
        <source>Takes %1 dumps over about %2 seconds.</source>
        <translation>将在约 %2 秒内抓取 %1 个转储文件。</translation>
    </message>
</context>
<context>
    <name>IspDialog</name>
    <message>
        <source>Copy to clipboard</source>
        <translation>复制到剪切板</translation>
    </message>
    <message>
        <source>ISP</source>
        <translation>网络运营商</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>Object</name>
    <message>
        <source>Left out of the package: %1</source>
        <translation>未放入诊断包：%1</translation>
    </message>
    <message>
        <source>Names and addresses in the package are replaced by placeholders; what each stands for stays on this computer in %1</source>
        <translation>诊断包中的名称和地址已替换为占位符；各占位符代表的内容只保存在本机：%1</translation>
    </message>
    <message>
        <source>The list of what the placeholders stand for could not be saved (the diagnostic log says why); they cannot be looked up later</source>
        <translation>无法保存占位符对照表（原因见诊断日志）；以后将无法查询占位符代表的内容</translation>
    </message>
    <message>
        <source> (size:</source>
        <translation> (大小:</translation>
    </message>
    <message>
        <source>%1 was not started: its SHA-256 is not the known one, the file was removed</source>
        <translation>%1 未启动：其 SHA-256 与已知的不符，文件已删除</translation>
    </message>
    <message>
        <source>%1 was not started: no SHA-256 is known for this installer</source>
        <translation>%1 未启动：此安装程序没有已知的 SHA-256</translation>
    </message>
    <message>
        <source>, suspicious file</source>
        <translation>, 可疑文件</translation>
    </message>
    <message>
        <source>All Kivo cache files are in limite</source>
        <translation>所有Kivo缓存文件大小都在允许范围内</translation>
    </message>
    <message>
        <source>All files in the folder which you select are right!</source>
        <translation>你选择路径下的所有文件都是合格的！</translation>
    </message>
    <message>
        <source>CPU info:</source>
        <translation>CPU信息：</translation>
    </message>
    <message>
        <source>CPU is high</source>
        <translation>CPU占用率高</translation>
    </message>
    <message>
        <source>CPU is not high</source>
        <translation>CPU占用率不高</translation>
    </message>
    <message>
        <source>CurMd5:</source>
        <translation>当前MD5：</translation>
    </message>
    <message>
        <source>Default browser:</source>
        <translation>默认浏览器：</translation>
    </message>
    <message>
        <source>Display Card Info:</source>
        <translation>显卡信息：</translation>
    </message>
    <message>
        <source>Download failed!</source>
        <translation>下载失败！</translation>
    </message>
    <message>
        <source>Download successful!</source>
        <translation>下载成功！</translation>
    </message>
    <message>
        <source>  Size: %1</source>
        <translation>  大小：%1</translation>
    </message>
    <message>
        <source>Enter channel crash is not repired</source>
        <translation>进频道崩溃修复失败</translation>
    </message>
    <message>
        <source>Enter channel crash is repired</source>
        <translation>进频道崩溃修复成功</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>文件名：</translation>
    </message>
    <message>
        <source>Ie Version info:</source>
        <translation>IE版本：</translation>
    </message>
    <message>
        <source>Input path do not exist!</source>
        <translation>配置文件不存在</translation>
    </message>
    <message>
        <source>Invalid files are as follow:</source>
        <translation>不合格的文件如下：</translation>
    </message>
    <message>
        <source>OriMd5:</source>
        <translation>原始MD5：</translation>
    </message>
    <message>
        <source>Os info:</source>
        <translation>操作系统：</translation>
    </message>
    <message>
        <source>RAM info:</source>
        <translation>内存信息：</translation>
    </message>
    <message>
        <source>Restore Browser failed</source>
        <translation>还原默认浏览器失败</translation>
    </message>
    <message>
        <source>Restore Browser succeed</source>
        <translation>还原默认浏览器成功</translation>
    </message>
    <message>
        <source>Restore Host failed</source>
        <translation>修复Host失败</translation>
    </message>
    <message>
        <source>Restore Host succeed</source>
        <translation>修复Host成功</translation>
    </message>
    <message>
        <source>The following files are big:</source>
        <translation>以下是扫描到的大文件：</translation>
    </message>
    <message>
        <source>The following files are lost in your kivo:</source>
        <translation>以下是你的Kivo丢失的文件：</translation>
    </message>
    <message>
        <source>The following files are not in the config file:</source>
        <translation>以下文件不在配置文件中：</translation>
    </message>
    <message>
        <source>Update Flash Finish</source>
        <translation>更新FLASH结束</translation>
    </message>
    <message>
        <source>Update Flash not Finish</source>
        <translation>更新FLASH终止</translation>
    </message>
    <message>
        <source>Update IE failed</source>
        <translation>更新IE失败</translation>
    </message>
    <message>
        <source>Update IE successful</source>
        <translation>更新IE成功</translation>
    </message>
    <message>
        <source>Update Kivo Finish</source>
        <translation>更新Kivo结束</translation>
    </message>
    <message>
        <source>Update Kivo not Finish</source>
        <translation>更新Kivo终止</translation>
    </message>
    <message>
        <source>KivoBrowser hung is not repired</source>
        <translation>kivobrowser卡修复失败</translation>
    </message>
    <message>
        <source>KivoBrowser hung repired</source>
        <translation>kivobrowser卡已修复</translation>
    </message>
    <message>
        <source>Your Kivo is hung</source>
        <translation>你的Kivo卡了</translation>
    </message>
    <message>
        <source>Your Kivo is not running</source>
        <translation>你的Kivo没有运行</translation>
    </message>
    <message>
        <source>Your Kivo isn't hung</source>
        <translation>你的Kivo没有卡</translation>
    </message>
    <message>
        <source>Your hosts is OK</source>
        <translation>你的HOST没问题</translation>
    </message>
    <message>
        <source>Your hosts is not default setting</source>
        <translation>你的HOST有异常</translation>
    </message>
    <message>
        <source>catch dmp finish</source>
        <translation>收集转储文件完毕！</translation>
    </message>
    <message>
        <source>common download</source>
        <translation>组件下载</translation>
    </message>
    <message>
        <source>relative domain</source>
        <translation>相关的域名</translation>
    </message>
    <message>
        <source>scan files number:</source>
        <translation>扫描文件数：</translation>
    </message>
    <message>
        <source>Checked again: the installation's files could not be checked</source>
        <translation>再次检查：无法检查安装文件</translation>
    </message>
    <message>
        <source>Checked again: all files of the installation are right</source>
        <translation>再次检查：安装文件全部正确</translation>
    </message>
    <message>
        <source>Checked again: files of the installation are missing or differ</source>
        <translation>再次检查：安装文件有缺失或不一致</translation>
    </message>
    <message>
        <source>quartz.dll is missing, and the system folder could not be found</source>
        <translation>quartz.dll 缺失，且找不到系统文件夹</translation>
    </message>
    <message>
        <source>quartz.dll is missing, and the Windows version could not be read</source>
        <translation>quartz.dll 缺失，且无法读取 Windows 版本</translation>
    </message>
    <message>
        <source>quartz.dll is missing, and this program carries no copy for Windows build %1</source>
        <translation>quartz.dll 缺失，且本程序没有适用于 Windows 版本 %1 的副本</translation>
    </message>
    <message>
        <source>quartz.dll could not be copied to %1</source>
        <translation>无法将 quartz.dll 复制到 %1</translation>
    </message>
    <message>
        <source>quartz.dll could not be registered: regsvr32 ended with code %1</source>
        <translation>无法注册 quartz.dll：regsvr32 返回代码 %1</translation>
    </message>
    <message>
        <source>The browser setting could not be written</source>
        <translation>无法写入浏览器设置</translation>
    </message>
    <message>
        <source>Internet Explorer, which the browser setting now names, is not installed</source>
        <translation>浏览器设置所指向的 Internet Explorer 未安装</translation>
    </message>
    <message>
        <source>Checked again: your browser is ok</source>
        <translation>再次检查：你的浏览器没问题</translation>
    </message>
    <message>
        <source>Checked again: your browser still has an error</source>
        <translation>再次检查：你的浏览器仍存在问题</translation>
    </message>
    <message>
        <source>The hosts file could not be read</source>
        <translation>无法读取 hosts 文件</translation>
    </message>
    <message>
        <source>The hosts file could not be written</source>
        <translation>无法写入 hosts 文件</translation>
    </message>
    <message>
        <source>Checked again: your hosts is OK</source>
        <translation>再次检查：你的HOST没问题</translation>
    </message>
    <message>
        <source>Checked again: your hosts is still not default setting</source>
        <translation>再次检查：你的HOST仍有异常</translation>
    </message>
    <message>
        <source>No embedded browser process was found</source>
        <translation>没有找到内嵌浏览器进程</translation>
    </message>
    <message>
        <source>Ended embedded browser processes: %1</source>
        <translation>已结束内嵌浏览器进程：%1</translation>
    </message>
    <message>
        <source>Checked again: your Kivo is still hung</source>
        <translation>再次检查：你的Kivo仍然卡死</translation>
    </message>
    <message>
        <source>Checked again: your Kivo isn't hung</source>
        <translation>再次检查：你的Kivo没有卡死</translation>
    </message>
    <message>
        <source>Checked again: your Kivo is not running</source>
        <translation>再次检查：你的Kivo没有运行</translation>
    </message>
    <message>
        <source>Saved to: %1</source>
        <translation>已保存到：%1</translation>
    </message>
    <message>
        <source>Lines of %1 that redirect the maker&apos;s servers:</source>
        <translation>%1 中重定向官方服务器的行：</translation>
    </message>
    <message>
        <source>No business &quot;%1&quot; in iplist.txt</source>
        <translation>iplist.txt 中没有业务“%1”</translation>
    </message>
    <message>
        <source>The dump package could not be written; the dumps and config.txt stay in %1</source>
        <translation>无法写入转储文件包；转储文件和 config.txt 保留在 %1</translation>
    </message>
    <message>
        <source>catch dmp failed: the dump package could not be written; the dumps and config.txt stay in %1</source>
        <translation>收集转储文件失败：无法写入转储文件包；转储文件和 config.txt 保留在 %1</translation>
    </message>
    <message>
        <source>The package could not be written; the collected files stay in %1</source>
        <translation>无法写入打包文件；已收集的文件保留在 %1</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Backup failed! Fail reason:</source>
        <translation>备份失败！失败原因：</translation>
    </message>
    <message>
        <source>BigFileScan</source>
        <translation>大文件扫描</translation>
    </message>
    <message>
        <source>Browser</source>
        <translation>浏览器修复</translation>
    </message>
    <message>
        <source>Collect</source>
        <translation>收集</translation>
    </message>
    <message>
        <source>Connect check</source>
        <translation>连通性检测</translation>
    </message>
    <message>
        <source>Crash</source>
        <translation>崩溃修复</translation>
    </message>
    <message>
        <source>Crash collect ok</source>
        <translation>收集崩溃成功!</translation>
    </message>
    <message>
        <source>Crash collect failed</source>
        <translation>收集崩溃失败！</translation>
    </message>
    <message>
        <source>CrashCollect</source>
        <translation>收集崩溃</translation>
    </message>
    <message>
        <source>Default browser</source>
        <translation>浏览器检测</translation>
    </message>
    <message>
        <source>Default host</source>
        <translation>HOST检测</translation>
    </message>
    <message>
        <source>Diagnose</source>
        <translation>诊断</translation>
    </message>
    <message>
        <source>Download check</source>
        <translation>下载检测</translation>
    </message>
    <message>
        <source>Enter Channel crash</source>
        <translation>进频道崩溃</translation>
    </message>
    <message>
        <source>Get</source>
        <translation>获取</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>Host</translation>
    </message>
    <message>
        <source>Hung</source>
        <translation>卡修复</translation>
    </message>
    <message>
        <source>Hung detect</source>
        <translation>卡检测</translation>
    </message>
    <message>
        <source>Input url is empty!</source>
        <translation>输入路径为空！</translation>
    </message>
    <message>
        <source>Integrity check</source>
        <translation>完整性校验</translation>
    </message>
    <message>
        <source>Kill kivobrowser</source>
        <translation>结束kivobrowser进程</translation>
    </message>
    <message>
        <source>LogCollect</source>
        <translation>收集日志</translation>
    </message>
    <message>
        <source>No business has been selected!</source>
        <translation>没有选择业务！</translation>
    </message>
    <message>
        <source>No crash file</source>
        <translation>没有崩溃文件！</translation>
    </message>
    <message>
        <source>OtherLog</source>
        <translation>其它日志</translation>
    </message>
    <message>
        <source>Please select at least one item to process!</source>
        <translation>选择至少一项你要的处理</translation>
    </message>
    <message>
        <source>Please select at least one item to repair!</source>
        <translation>选择至少一项进行修复！</translation>
    </message>
    <message>
        <source>Please select at least one item to update!</source>
        <translation>选择至少一项你要的更新</translation>
    </message>
    <message>
        <source>Please select at least one log you want to collect!</source>
        <translation>选择至少一种你要收集的日志！</translation>
    </message>
    <message>
        <source>Repaire</source>
        <translation>修复</translation>
    </message>
    <message>
        <source>Repire</source>
        <translation>修复</translation>
    </message>
    <message>
        <source>Restore default browser</source>
        <translation>还原默认浏览器</translation>
    </message>
    <message>
        <source>Restore default host</source>
        <translation>修复Host</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>扫描</translation>
    </message>
    <message>
        <source>Screenshot</source>
        <translation>截屏</translation>
    </message>
    <message>
        <source>Select Num</source>
        <translation>选择Kivo号</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>全部选择</translation>
    </message>
    <message>
        <source>System info</source>
        <translation>系统信息获取</translation>
    </message>
    <message>
        <source>The files for backup is not exist!</source>
        <translation>要备份的文件不存在！</translation>
    </message>
    <message>
        <source>The folder which you select do not has a config file, please change a folder!</source>
        <translation>您选择的路径中没有配置文件！</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Update flash</source>
        <translation>更新flash</translation>
    </message>
    <message>
        <source>Update ie</source>
        <translation>更新IE</translation>
    </message>
    <message>
        <source>Update kivo</source>
        <translation>更新Kivo</translation>
    </message>
    <message>
        <source>UpdateLog</source>
        <translation>更新日志</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Kivo cache is already exist, do you want to cover it?</source>
        <translation>Kivo缓存文件已经存在，是否覆盖？</translation>
    </message>
    <message>
        <source>Kivo tool</source>
        <translation>Kivo诊断工具</translation>
    </message>
    <message>
        <source>KivoLog</source>
        <translation>Kivo日志</translation>
    </message>
    <message>
        <source>You have backed up your files already</source>
        <translation>您已经备份过了您的文件</translation>
    </message>
    <message>
        <source>You have restored your files already</source>
        <translation>您已经还原过了您的文件</translation>
    </message>
    <message>
        <source>Your browser has error</source>
        <translation>你的浏览器存在问题</translation>
    </message>
    <message>
        <source>Your browser is ok</source>
        <translation>你的浏览器没问题</translation>
    </message>
    <message>
        <source>Your have cleaned files already or backup folder does not exist!</source>
        <translation>您已经清理过了或者备份文件不存在！</translation>
    </message>
    <message>
        <source>Your have cleaned files already!</source>
        <translation>您已经清理过了文件！</translation>
    </message>
    <message>
        <source>Your have update IE successful, plz restart your pc now!</source>
        <translation>您已经成功更新IE，强烈建议您立即重启系统！</translation>
    </message>
    <message>
        <source>backup</source>
        <translation>备份</translation>
    </message>
    <message>
        <source>backup files not exist!</source>
        <translation>备份文件不存在，无法还原！</translation>
    </message>
    <message>
        <source>backup(rename)</source>
        <translation>备份（重命名）</translation>
    </message>
    <message>
        <source>cache manager</source>
        <translation>缓存管理</translation>
    </message>
    <message>
        <source>catch dmp</source>
        <translation>收集转储文件</translation>
    </message>
    <message>
        <source>check</source>
        <translation>检测</translation>
    </message>
    <message>
        <source>close Kivo</source>
        <translation>关闭Kivo</translation>
    </message>
    <message>
        <source>confirm you choose</source>
        <translation>确定你的选择</translation>
    </message>
    <message>
        <source>delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>detect</source>
        <translation>检测</translation>
    </message>
    <message>
        <source>full</source>
        <translation>完整</translation>
    </message>
    <message>
        <source>log collect ok</source>
        <translation>收集日志成功！</translation>
    </message>
    <message>
        <source>log collect failed</source>
        <translation>收集日志失败！</translation>
    </message>
    <message>
        <source>mini</source>
        <translation>迷你</translation>
    </message>
    <message>
        <source>no log file</source>
        <translation>没有日志文件！</translation>
    </message>
    <message>
        <source>process</source>
        <translation>处理</translation>
    </message>
    <message>
        <source>restore</source>
        <translation>还原</translation>
    </message>
    <message>
        <source>select type</source>
        <translation>选择还原类型</translation>
    </message>
    <message>
        <source>set runtime</source>
        <translation>设置运行时间</translation>
    </message>
    <message>
        <source>zip screenshot photo</source>
        <translation>打包截屏图</translation>
    </message>
    <message>
        <source>Could not open %1: it does not exist</source>
        <translation>无法打开 %1：它不存在</translation>
    </message>
    <message>
        <source>Could not open %1: the program %2 is not installed</source>
        <translation>无法打开 %1：没有安装程序 %2</translation>
    </message>
    <message>
        <source>Could not open %1: no file manager or application is set up for it</source>
        <translation>无法打开 %1：没有可用的文件管理器或应用程序</translation>
    </message>
    <message>
        <source>Could not open %1: %2 ended with code %3</source>
        <translation>无法打开 %1：%2 以代码 %3 结束</translation>
    </message>
    <message>
        <source>repair files</source>
        <translation>修复文件</translation>
    </message>
</context>
<context>
    <name>IntegrityRepair</name>
    <message>
        <source>Downloading the package of version %1 from %2</source>
        <translation>正在从 %2 下载版本 %1 的安装包</translation>
    </message>
    <message>
        <source>Kivo is running: close it, then repair again. Nothing was changed.</source>
        <translation>Kivo 正在运行：请关闭后再修复。未做任何更改。</translation>
    </message>
    <message>
        <source>No backup folder can be made in %1.</source>
        <translation>无法在 %1 中创建备份文件夹。</translation>
    </message>
    <message>
        <source>No damaged or missing file: nothing to repair.</source>
        <translation>没有损坏或缺失的文件：无需修复。</translation>
    </message>
    <message>
        <source>No private folder can be made in %1 to unpack the package.</source>
        <translation>无法在 %1 中创建用于解压安装包的私有文件夹。</translation>
    </message>
    <message>
        <source>Not repaired (it could not be written): %1</source>
        <translation>未修复（无法写入）：%1</translation>
    </message>
    <message>
        <source>Not repaired (no backup could be kept): %1</source>
        <translation>未修复（无法保留备份）：%1</translation>
    </message>
    <message>
        <source>Not repaired (not in the package): %1</source>
        <translation>未修复（安装包中没有此文件）：%1</translation>
    </message>
    <message>
        <source>Not repaired (outside the installation folder): %1</source>
        <translation>未修复（位于安装文件夹之外）：%1</translation>
    </message>
    <message>
        <source>Not repaired (stopped): %1</source>
        <translation>未修复（已停止）：%1</translation>
    </message>
    <message>
        <source>Not repaired (the package&apos;s file does not match the configuration): %1</source>
        <translation>未修复（安装包中的文件与配置文件不符）：%1</translation>
    </message>
    <message>
        <source>Put back: %1</source>
        <translation>已恢复：%1</translation>
    </message>
    <message>
        <source>Repaired: %1</source>
        <translation>已修复：%1</translation>
    </message>
    <message>
        <source>Stopped. Nothing was changed.</source>
        <translation>已停止。未做任何更改。</translation>
    </message>
    <message>
        <source>Taking the files from %1</source>
        <translation>从 %1 获取文件</translation>
    </message>
    <message>
        <source>The damaged files were kept in %1</source>
        <translation>损坏的文件已保存在 %1</translation>
    </message>
    <message>
        <source>The integrity check, run again:</source>
        <translation>再次运行完整性检查：</translation>
    </message>
    <message>
        <source>The integrity configuration of the installation cannot be loaded. Nothing was changed.</source>
        <translation>无法加载安装的完整性配置文件。未做任何更改。</translation>
    </message>
    <message>
        <source>The package %1 cannot be used: it is missing, not a file or larger than 1 GiB.</source>
        <translation>安装包 %1 无法使用：它不存在、不是文件或大于 1 GiB。</translation>
    </message>
    <message>
        <source>The package %1 holds no installation files.</source>
        <translation>安装包 %1 中没有安装文件。</translation>
    </message>
    <message>
        <source>The package could not be downloaded from %1 (status %2).</source>
        <translation>无法从 %1 下载安装包（状态 %2）。</translation>
    </message>
    <message>
        <source>The package is not of the installed version %1; it is not used.</source>
        <translation>安装包不是已安装的版本 %1，不予使用。</translation>
    </message>
    <message>
        <source>The package unpacks to more than its bounds allow; it is not used.</source>
        <translation>安装包解压后超出允许的大小，不予使用。</translation>
    </message>
</context>
<context>
    <name>RepairCommand</name>
    <message>
        <source>  repair: %1 / %2 files, %3 MiB/s</source>
        <translation>  修复：%1 / %2 个文件，%3 MiB/s</translation>
    </message>
    <message>
        <source>Kivo is not installed here: nothing to repair</source>
        <translation>此处未安装 Kivo：无需修复</translation>
    </message>
</context>
<context>
    <name>RepairWindow</name>
    <message>
        <source>Backup Failed</source>
        <translation>备份失败！</translation>
    </message>
    <message>
        <source>Backup OK</source>
        <translation>备份成功！</translation>
    </message>
    <message>
        <source>Cancle</source>
        <translation>取消操作</translation>
    </message>
    <message>
        <source>Cancled Kivo update process</source>
        <translation>取消Kivo升级</translation>
    </message>
    <message>
        <source>Cancled cache process</source>
        <translation>取消缓存管理</translation>
    </message>
    <message>
        <source>Cleanup Failed</source>
        <translation>清理失败！</translation>
    </message>
    <message>
        <source>Cleanup OK</source>
        <translation>清理成功！</translation>
    </message>
    <message>
        <source>Do not always backup and restore files, confirm this time?</source>
        <translation>请不要经常备份还原文件，确定这次要一键处理？</translation>
    </message>
    <message>
        <source>Files that could not be restored are kept in:</source>
        <translation>未能还原的文件保存在：</translation>
    </message>
    <message>
        <source>IE update successful, plz restart your pc now</source>
        <translation>已成功更新IE,强烈建议您重启计算机</translation>
    </message>
    <message>
        <source>One key repair</source>
        <translation>一键修复</translation>
    </message>
    <message>
        <source>OpenFolder</source>
        <translation>打开目录</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>正在进行</translation>
    </message>
    <message>
        <source>Restore Failed</source>
        <translation>还原失败！</translation>
    </message>
    <message>
        <source>Restore OK</source>
        <translation>还原成功！</translation>
    </message>
    <message>
        <source>Single run is doing, please wait for finish</source>
        <translation>正在进行单步处理，请等待单步处理结束后再进行操作</translation>
    </message>
    <message>
        <source>account</source>
        <translation>还原账号</translation>
    </message>
    <message>
        <source>all</source>
        <translation>全部还原</translation>
    </message>
    <message>
        <source>backup</source>
        <translation>备份</translation>
    </message>
    <message>
        <source>cancle</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>cleanbackup</source>
        <translation>清理备份</translation>
    </message>
    <message>
        <source>cleanup</source>
        <translation>清理</translation>
    </message>
    <message>
        <source>delete backup</source>
        <translation>删除备份</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>restore</source>
        <translation>还原</translation>
    </message>
    <message>
        <source>smiles</source>
        <translation>还原表情</translation>
    </message>
    <message>
        <source>An earlier backup exists and was kept; nothing was backed up this time</source>
        <translation>已有的备份已保留，本次未备份</translation>
    </message>
</context>
<context>
    <name>RunningDialog</name>
    <message>
        <source>Cancle</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Forced to shut down</source>
        <translation>强制关闭</translation>
    </message>
    <message>
        <source>Please shut down your program and try again!</source>
        <translation>请关闭您的Kivo程序后重新尝试</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
</context>
<context>
    <name>WarningDialog</name>
    <message>
        <source>Cancle</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Do you confirm to </source>
        <translation>请确认你要</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>this will cover your last backup!</source>
        <translation>这将会覆盖你之前的备份！</translation>
    </message>
</context>
<context>
    <name>KivotoolMainWindow</name>
    <message>
        <source>Clear output</source>
        <translation>清理输出</translation>
    </message>
    <message>
        <source>One diagnose task is running, confirm to quit?</source>
        <translation>有诊断任务正在进行，确定退出？</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出程序</translation>
    </message>
</context>
<context>
    <name>PrivatePlaces</name>
    <message>
        <source>The tool&apos;s private folder %1 cannot be used: %2. Remove it (or what stands in its place) and start the tool again.</source>
        <translation>本工具的私有文件夹 %1 无法使用：%2。请删除它（或占用该名称的文件）后重新启动本工具。</translation>
    </message>
    <message>
        <source>a link or another kind of file stands under its name</source>
        <translation>该名称被链接或其他类型的文件占用</translation>
    </message>
    <message>
        <source>it belongs to another user</source>
        <translation>它属于其他用户</translation>
    </message>
    <message>
        <source>it cannot be created</source>
        <translation>无法创建它</translation>
    </message>
    <message>
        <source>other users can enter it</source>
        <translation>其他用户可以进入它</translation>
    </message>
    <message>
        <source>the folder above it can be changed by other users</source>
        <translation>其上级文件夹可被其他用户修改</translation>
    </message>
</context>
<context>
    <name>PackList</name>
    <message>
        <source>(left out)</source>
        <translation>（不放入）</translation>
    </message>
    <message>
        <source>(left out: cannot be redacted)</source>
        <translation>（不放入：无法脱敏）</translation>
    </message>
    <message>
        <source>&lt;time&gt;.log</source>
        <translation>&lt;时间&gt;.log</translation>
    </message>
    <message>
        <source>Login history and authentication log</source>
        <translation>登录历史和认证日志</translation>
    </message>
    <message>
        <source>Memory dumps (may hold passwords and messages)</source>
        <translation>内存转储（可能含有密码和消息）</translation>
    </message>
    <message>
        <source>Screenshots of the desktop</source>
        <translation>桌面截图</translation>
    </message>
    <message>
        <source>This tool's log of earlier runs</source>
        <translation>本工具以前运行的日志</translation>
    </message>
    <message>
        <source>archive of crash reports and login history</source>
        <translation>崩溃报告和登录历史的压缩包</translation>
    </message>
    <message>
        <source>archive of memory dumps and the client's log</source>
        <translation>内存转储和客户端日志的压缩包</translation>
    </message>
    <message>
        <source>archive of screenshots</source>
        <translation>截图压缩包</translation>
    </message>
    <message>
        <source>archive of the client's logs</source>
        <translation>客户端日志压缩包</translation>
    </message>
    <message>
        <source>authentication log</source>
        <translation>认证日志</translation>
    </message>
    <message>
        <source>crash report of the client</source>
        <translation>客户端崩溃报告</translation>
    </message>
    <message>
        <source>file of the client</source>
        <translation>客户端文件</translation>
    </message>
    <message>
        <source>log of the client</source>
        <translation>客户端日志</translation>
    </message>
    <message>
        <source>login history (account ids)</source>
        <translation>登录历史（含帐号）</translation>
    </message>
    <message>
        <source>manifest: the run's results and every entry's digest</source>
        <translation>清单：本次运行的结果和每个文件的摘要</translation>
    </message>
    <message>
        <source>memory dump of a client</source>
        <translation>客户端内存转储</translation>
    </message>
    <message>
        <source>only when a client is found hung</source>
        <translation>仅在发现客户端无响应时</translation>
    </message>
    <message>
        <source>report: the text of the output pane</source>
        <translation>报告：输出窗格的文本</translation>
    </message>
    <message>
        <source>screenshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>size known when packed</source>
        <translation>打包时才知道大小</translation>
    </message>
    <message>
        <source>system description of the dumps</source>
        <translation>内存转储的系统描述</translation>
    </message>
    <message>
        <source>system library</source>
        <translation>系统库</translation>
    </message>
    <message>
        <source>this tool's log, earlier runs included</source>
        <translation>本工具的日志（含以前的运行）</translation>
    </message>
</context>
<context>
    <name>PackListDialog</name>
    <message>
        <source>Content</source>
        <translation>内容</translation>
    </message>
    <message>
        <source>Do not show this again</source>
        <translation>不再显示</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Pack</source>
        <translation>打包</translation>
    </message>
    <message>
        <source>Replace my name, this computer's name, addresses and account ids by placeholders (dumps and screenshots are then left out)</source>
        <translation>把我的名字、本机名称、地址和帐号替换为占位符（此时不放入内存转储和截图）</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>The package is made on this computer for you to send to support. It will hold the files below; untick what you do not want it to hold.</source>
        <translation>诊断包在本机生成，由您发送给客服。它将包含下列文件；取消勾选您不想放入的内容。</translation>
    </message>
    <message>
        <source>What the package will hold</source>
        <translation>诊断包将包含的内容</translation>
    </message>
</context>
<context>
    <name>PrivacyCommands</name>
    <message>
        <source>Every text is redacted: the user's name and home folder, the host name, addresses and account ids are replaced by placeholders.</source>
        <translation>所有文本都将脱敏：用户名和主文件夹、主机名、地址和帐号替换为占位符。</translation>
    </message>
    <message>
        <source>No record of the placeholders of %1 on this computer: it was not redacted here, or its record was removed</source>
        <translation>本机没有 %1 的占位符记录：它不是在本机脱敏的，或其记录已被删除</translation>
    </message>
    <message>
        <source>Nothing was made.</source>
        <translation>未生成任何文件。</translation>
    </message>
    <message>
        <source>Placeholders of %1:</source>
        <translation>%1 的占位符：</translation>
    </message>
    <message>
        <source>The package would hold:</source>
        <translation>诊断包将包含：</translation>
    </message>
    <message>
        <source>The record of the placeholders of %1 cannot be read: %2</source>
        <translation>无法读取 %1 的占位符记录：%2</translation>
    </message>
</context>
</TS>
