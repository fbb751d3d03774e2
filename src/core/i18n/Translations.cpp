#include "core/i18n/Translations.h"

#include "core/prefs/SettingsStore.h"

#include <cstring>
#include <utility>

namespace {

struct Row {
    const char* key;
    const char* zh;
    const char* en;
};

// The catalogue, one row per key, Simplified Chinese then English. Callers join a text, a blank and
// their value; only the texts of messages that hold values in their middle carry %1, %2, ...
constexpr Row rows[] = {
    {"app_title", "IPA 上传工具", "IPA Upload Tool"},
    {"language", "语言", "Language"},
    {"home", "首页", "Home"},
    {"settings", "设置", "Settings"},
    {"select_ipa_file", "选择IPA文件", "Choose IPA file"},
    {"start_upload", "开始上传", "Start Upload"},
    {"exit_confirm", "再按一次退出", "Press again to exit"},
    {"apple_account_tip", "您的苹果开发者账号", "Your Apple developer account"},
    {"app-specific-password", "专用密码", "Password"},
    {"app-specific-password_tip", "类似：xxxx-xxxx-xxxx-xxxx",
     "App-Specific Password (e.g., xxxx-xxxx-xxxx-xxxx)"},
    {"cancel", "取消", "Cancel"},
    {"processing_not_editable", "处理中，不可编辑...", "Processing, not editable..."},
    {"enter_ipa_url", "或输入 IPA 下载地址", "Or enter IPA download URL"},
    {"enter_valid_url", "请输入有效的 URL", "Please enter a valid URL"},
    {"download_and_select", "下载并选择", "Download & Select"},
    {"selected_ipa", "已选择 IPA:", "Selected IPA:"},
    {"please_select_ipa", "请选择 IPA 文件", "Please select IPA file"},
    {"select_ipa_local", "从本地选择 .ipa 文件", "Select an .ipa file from your device"},
    {"processing", "处理中...", "Processing..."},
    {"uploading", "上传中...", "Uploading..."},
    {"upload_success", "上传成功", "Upload successful"},
    {"upload_failed", "上传失败...", "Upload failed..."},
    {"verifying_account", "开始验证开发者账号信息，并获取应用信息...",
     "Verifying developer account and fetching app info..."},
    {"app_verified", "经App Store Connect验证，应用名为:", "Verified via App Store Connect, app name:"},
    {"analyzing_ipa", "开始分析ipa文件（耗时约1-30秒，时长与手机配置相关）...",
     "Analyzing IPA file (takes 1-30s, depends on device)..."},
    {"analyze_ipa_failed", "分析ipa文件失败，请检查ipa文件！",
     "Failed to analyze IPA file. Please check the file!"},
    {"analyze_ipa_completed", "已完成ipa文件分析！", "IPA analysis completed!"},
    {"checking_build", "通过App Store Connect检查 build 信息...",
     "Checking build info via App Store Connect..."},
    {"build_check_completed", "已完成 build 信息检查！", "Build info check completed!"},
    {"cannot_open_mail", "无法打开邮件客户端，请检查系统邮件应用",
     "Cannot open mail client. Please check your system mail app."},
    {"feedback_title", "反馈建议", "Feedback"},
    {"feedback_category", "分类", "Category"},
    {"feedback_issue", "问题", "Issue"},
    {"feedback_suggestion", "建议", "Suggestion"},
    {"feedback_hint", "请详细描述您的问题或建议...", "Please describe your issue or suggestion in detail..."},
    {"feedback_send", "发送", "Send"},
    {"terms_of_service", "用户协议", "Terms of Service"},
    {"privacy_policy", "隐私政策", "Privacy Policy"},
    {"current_version", "当前版本", "Current Version"},
    {"download_mobile", "扫码下载移动端", "Scan to download mobile version"},
    {"page_load_failed", "页面无法加载", "The page could not be loaded"},
    {"open_in_browser", "在浏览器中打开", "Open in browser"},
    {"start_download", "开始下载:", "Start download:"},
    {"download_progress", "下载进度:", "Download progress:"},
    {"download_completed", "下载完成，保存路径:", "Download completed, saved to:"},
    {"download_failed", "下载失败:", "Download failed:"},
    {"select_local_ipa", "从本地选择 .ipa 文件", "Select .ipa file from local storage"},
    {"selected_local_ipa", "已选择本地 IPA:", "Selected local IPA:"},
    {"no_file_selected", "未选择文件", "No file selected"},
    {"invalid_file_format", "文件格式错误", "Invalid file format"},
    {"please_select_ipa_file", "请选择后缀为 .ipa 的文件。", "Please select a file with .ipa extension."},
    {"reselect", "重新选择", "Reselect"},
    {"parse_ipa_failed", "解析 IPA 失败", "Failed to parse IPA"},
    {"parse_ipa_success", "解析ipa文件成功:", "IPA file parsed successfully:"},
    {"current_is_latest", "当前已是最新版本", "Current version is up to date"},
    {"check_update_error", "检查更新出错：", "Failed to check for updates:"},
    {"request_failed", "请求失败，状态码：", "Request failed, status code:"},
    {"network_request_error", "网络请求出错：", "Network request error:"},
    {"downloading_update", "正在下载更新", "Downloading update"},
    {"new_version_found", "发现新版本", "New version available"},
    {"downloading_please_wait", "正在下载，请稍候...", "Downloading, please wait..."},
    {"later", "稍后再说", "Later"},
    {"update_now", "立即更新", "Update Now"},
    {"user_cancel_download", "用户取消下载", "User cancelled download"},
    {"download_cancelled", "已取消下载", "Download cancelled"},
    {"storage_permission_required", "需要存储权限才能下载更新",
     "Storage permission required to download updates"},
    {"cannot_get_download_dir", "无法获取下载目录", "Cannot get download directory"},
    {"open_installer_failed", "打开安装包失败", "Failed to open installer"},
    {"download_failed_error", "下载失败：", "Download failed:"},
    {"allow_unknown_sources_required", "需要允许安装未知应用才能更新",
     "Allow installation from unknown sources is required to update"},
    {"uploaded_build_tip_start", "经 App Store Connect 验证，此 build 版本(",
     "According to App Store Connect, this build version ("},
    {"uploaded_build_tip_end", ") 已存在，不能重复上传，请选择新build版本的ipa文件！",
     ") already exists. You cannot upload it again. Please choose an IPA file with a new build version!"},
    {"ipa_no_plist", "IPA 中未找到 Info.plist", "Info.plist not found in the IPA"},
    {"get_appstore_connect_endpoint", "获取App Store connect上传节点...",
     "Fetching App Store Connect upload endpoint..."},
    {"endpoint_verified", "节点认证成功！", "Endpoint verified successfully!"},
    {"started_upload", "开始上传至App Store connect...", "Starting upload to App Store Connect..."},
    {"finished_upload", "已向App Store提交构建！", "Build submitted to App Store!"},
    {"upload_fail", "上传失败，请检查后重试！", "Upload failed, please check and try again!"},
    {"upload_cancelled", "已取消上传", "Upload cancelled"},
    {"accelerated_transfer", "加速传输", "Accelerated transfer"},
    {"accelerated_transfer_tip", "多个分块并行上传，失败自动重试，中断后可续传",
     "Several parts at once, automatic retries, resume after an interruption"},
    {"accelerated_transfer_line", "加速传输：并行分块数 / 每块重试次数",
     "Accelerated transfer: parts in parallel / retries per part"},
    {"part_retry", "分块重试", "Retrying part"},
    {"resume_journal_used", "从上次中断处续传，已完成分块",
     "Resuming where the last run stopped, parts already sent"},
    {"resume_journal_discarded", "续传记录已作废，重新开始上传：",
     "Resume record discarded, starting afresh:"},
    {"quit_during_upload", "上传尚未完成", "The upload is not finished"},
    {"quit_during_upload_tip", "退出将取消本次上传。", "Quitting now cancels the upload."},
    {"keep_uploading", "继续上传", "Keep uploading"},
    {"cancel_and_quit", "取消上传并退出", "Cancel and quit"},
    {"processing_wait_start", "等待 Apple 处理构建...", "Waiting for Apple to process the build..."},
    {"processing_state", "构建状态:", "Build state:"},
    {"processing_error", "错误", "Error"},
    {"processing_warning", "警告", "Warning"},
    {"processing_more_issues", "…另有 %1 条", "… and %1 more"},
    {"processing_info", "提示", "Info"},
    {"processing_complete", "Apple 已处理完成该构建！", "Apple has finished processing the build!"},
    {"processing_failed", "Apple 处理该构建失败，原因见上。",
     "Apple's processing failed the build; the reasons are above."},
    {"processing_wait_timeout", "等待 Apple 处理超时，构建仍在处理中。",
     "Timed out waiting for Apple's processing; the build is still being processed."},
    {"processing_still", "仍在处理，已等待 %1 分钟", "Still processing, %1 min so far"},
    {"processing_wait_stopped", "已停止等待 Apple 处理，构建仍在 Apple 处理中。",
     "Stopped waiting for Apple's processing; Apple goes on processing the build."},
    {"processing_waited", "处理中… 已等待 %1", "Processing… %1 so far"},
    {"duration_minutes_seconds", "%1 分 %2 秒", "%1 min %2 s"},
    {"duration_seconds", "%1 秒", "%1 s"},
    {"stop_waiting", "停止等待", "Stop waiting"},
    {"keep_waiting", "继续等待", "Keep waiting"},
    {"wait_running", "Apple 仍在处理上一个构建", "Apple is still processing the last build"},
    {"wait_running_tip", "继续将停止等待，构建仍会在 Apple 处理完成。",
     "Going on stops the wait; Apple still finishes processing the build."},
    {"renewing_session", "会话已过期，正在重新获取...", "The session has expired; renewing it..."},
    {"wait_for_processing", "等待 Apple 处理完成", "Wait for Apple's processing"},
    {"wait_for_processing_tip", "上传完成后继续查询构建状态，直到 Apple 处理完成，并通知结果",
     "After an upload, follow the build until Apple has processed it, and tell the result"},
    {"upload_options", "上传选项", "Upload options"},
    {"processing_failed_toast", "Apple 处理该构建失败，原因见上传日志。",
     "Apple's processing failed the build; the reasons are in the upload log."},
    {"copyright_notice", "© 2026 Tavrik 保留所有权利。", "© 2026 Tavrik. All rights reserved."},
    {"apple_disclaimer", "Brenlow 与 Apple Inc. 无关联，亦未获其认可。",
     "Brenlow is not affiliated with or endorsed by Apple Inc."},
    {"sign_in_method", "登录方式", "Sign in with"},
    {"sign_in_apple_id", "Apple ID + 专用密码", "Apple ID + app-specific password"},
    {"sign_in_api_key", "App Store Connect API 密钥", "App Store Connect API key"},
    {"api_issuer_id", "Issuer ID", "Issuer ID"},
    {"api_issuer_id_tip", "团队密钥的 Issuer ID（用户和访问 → 集成）",
     "Issuer ID of a team key (Users and Access → Integrations)"},
    {"api_key_individual", "个人密钥（无 Issuer ID）", "Individual key (no issuer ID)"},
    {"api_key_id", "密钥 ID", "Key ID"},
    {"api_key_id_tip", "例如：2X9R4HXF34", "e.g. 2X9R4HXF34"},
    {"api_key_file", "密钥文件", "Key file"},
    {"choose_api_key_file", "选择 .p8 密钥文件", "Choose the .p8 key file"},
    {"api_key_id_missing", "请输入 API 密钥 ID", "Please enter the API key ID"},
    {"api_issuer_id_missing", "请输入 Issuer ID，或选择个人密钥",
     "Please enter the issuer ID, or choose individual key"},
    {"api_key_file_missing", "请选择 .p8 密钥文件", "Please choose the .p8 key file"},
    {"api_key_unreadable", "无法读取 API 密钥文件:", "Cannot read the API key file:"},
    {"api_key_invalid", "不是 P-256 私钥（.p8 文件）:", "Not a P-256 private key (.p8 file):"},
    {"api_key_readable_by_others", "警告：其他用户可以读取 API 密钥文件 %1，请执行 chmod 600 只留给自己",
     "Warning: other users can read the API key file %1; chmod 600 keeps it to yourself"},
    {"api_signing_in", "使用 App Store Connect API 密钥登录，密钥 ID:",
     "Signing in with the App Store Connect API key, key ID:"},
    {"api_unauthorized",
     "App Store Connect 拒绝了 API 密钥令牌 (401)：密钥可能已撤销或过期，密钥 ID 或 Issuer ID "
     "可能有误，或本机时间不准确。",
     "App Store Connect refused the API key's token (401): the key may be revoked or expired, the key ID or "
     "issuer ID may be wrong, or this computer's clock may be off."},
    {"api_forbidden", "此 API 密钥无权上传 (403)：密钥需要 App 管理 (App Manager) 或管理 (Admin) 角色。",
     "This API key may not upload (403): the key needs the App Manager or Admin role."},
    {"api_app_not_found",
     "App Store Connect 中没有此 Bundle ID 的应用:", "App Store Connect has no app with this bundle ID:"},
    {"api_individual_key", "个人密钥", "individual key"},
    {"api_build_upload_created", "已创建 build 上传任务:", "Build upload created:"},
    {"api_build_upload_reused",
     "继续使用等待上传的 build 上传任务:", "Continuing the build upload that awaits its upload:"},
    {"api_file_failed",
     "App Store Connect 未接受上传的文件:", "App Store Connect did not accept the uploaded file:"},
    {"api_build_upload_state", "build 上传任务状态", "Build upload state of"},
    {"api_build_upload_failed",
     "App Store Connect 处理 build 失败:", "App Store Connect failed to process the build:"},
    // Messages of the network client, the transfers and the resume journal.
    {"net_connection_error", "连接错误：%1", "Connection error: %1"},
    {"net_closed_before_answer", "应答到达前连接已关闭", "Connection closed before the answer"},
    {"net_stalled", "超时：%1 秒内没有任何数据传输", "Timed out: no data moved for %1 s"},
    {"net_answer_too_large", "来自 %1 的应答超过 %2 MiB，已截断",
     "The answer from %1 is larger than %2 MiB; it was cut off"},
    {"net_plain_refused", "拒绝以明文连接 %1：必须使用 https",
     "refusing a plain connection to %1: https is required"},
    {"net_redirect_refused", "拒绝重定向到 %1：%2", "refusing a redirect to %1: %2"},
    {"net_redirect_same_origin", "携带凭据的请求只能留在 %1", "a request with credentials stays on %1"},
    {"net_redirect_https", "必须使用 https", "https is required"},
    {"net_proxy_credentials_refused", "代理服务器拒绝了凭据（HTTP 407），请检查 --proxy 中的用户名和密码",
     "the proxy refused the credentials (HTTP 407); check the user and password of --proxy"},
    {"connect_foreign_origin", "拒绝把 App Store Connect 会话发往 %1：它不是 %2",
     "refusing to send the App Store Connect session to %1: it is not %2"},
    {"operation_invalid_range", "上传操作 %1（偏移 %2，长度 %3）不是有效的范围（长度应为 1 字节到 %4 MiB）",
     "upload operation %1 (offset %2, length %3) is not a valid range (lengths from 1 byte to %4 MiB)"},
    {"operation_outside_file", "上传操作 %1（偏移 %2，长度 %3）超出了 %4 字节的文件",
     "upload operation %1 (offset %2, length %3) lies outside the file of %4 bytes"},
    {"retry_http_status", "服务器答复 HTTP %1 %2", "HTTP %1 %2"},
    {"journal_unreadable", "无法读取续传记录", "it cannot be read"},
    {"journal_other_sign_in", "它属于另一种登录方式", "it belongs to another way of signing in"},
    {"journal_other_ipa", "它属于另一个 IPA", "it belongs to another IPA"},
    {"journal_ipa_changed", "IPA 在上次上传后已被修改", "the IPA has changed since"},
    {"journal_description_changed", "资源描述在上次上传后已改变", "the asset description has changed since"},
    {"journal_no_build_upload", "build 检查未找到 build 上传任务", "the build check found no build upload"},
    {"journal_other_build_upload", "build 检查找到的是另一个 build 上传任务",
     "the build check found another build upload"},
    {"journal_build_not_awaiting", "build 上传任务已不再等待上传",
     "the build upload is no longer awaiting upload"},
    {"journal_file_not_listed", "build 上传任务中已没有%1文件",
     "the build upload no longer lists the %1 file"},
    {"journal_file_state", "%1文件的状态为 %2", "the %1 file is %2"},
    {"journal_file_state_unknown", "%1文件的状态未知", "the %1 file is in an unknown state"},
    {"journal_file_no_operations", "续传记录中没有%1文件的上传操作",
     "the journal holds no operations of the %1 file"},
    {"journal_file_inconsistent", "%1文件的续传记录前后不一致", "the journal of the %1 file is inconsistent"},
    {"journal_file_expired", "%1文件的上传操作已过期", "the operations of the %1 file have expired"},
    {"journal_file_addresses", "%1文件的上传地址不是服务给出的地址",
     "the upload addresses of the %1 file are not the ones the service gave"},
    {"journal_part_changed", "%1文件的第 %2 块与上次发送的内容不同",
     "part %2 of the %1 file is no longer what the last run sent"},
    {"journal_in_use", "另一个运行中的上传正在上传 %1，请等它结束",
     "another upload of %1 is running; wait for it to end"},
    {"file_asset_description", "资源描述", "asset description"},
    {"file_ipa", " IPA ", "IPA"},
    // Apple's states of a build upload and of its files, shown with the state's own name after them.
    {"build_state_AWAITING_UPLOAD", "等待上传", "awaiting upload"},
    {"build_state_PROCESSING", "处理中", "processing"},
    {"build_state_COMPLETE", "已完成", "complete"},
    {"build_state_FAILED", "失败", "failed"},
    {"build_state_UPLOAD_COMPLETE", "上传完成", "upload complete"},
};

Translations* installed = nullptr;

} // namespace

std::vector<TranslationTable> brenlowCatalogue(const QString& supportMailbox) {
    TranslationTable zh{QStringLiteral("zh_CN"), {}};
    TranslationTable en{QStringLiteral("en_US"), {}};
    for (const Row& row : rows) {
        zh.texts.insert(QString::fromUtf8(row.key), QString::fromUtf8(row.zh));
        en.texts.insert(QString::fromUtf8(row.key), QString::fromUtf8(row.en));
    }

    const QString feedbackDesc = QStringLiteral("feedback_desc");
    zh.texts.insert(feedbackDesc,
                    QString::fromUtf8("描述（反馈邮箱：") + supportMailbox + QString::fromUtf8("）"));
    en.texts.insert(feedbackDesc,
                    QStringLiteral("Description (feedback email: ") + supportMailbox + QLatin1Char(')'));

    // The closing message of a successful upload: a sentence, an empty line, the wish, and the
    // farewell indented under it.
    const QString congratulations = QStringLiteral("congratulations");
    const QString indent(24, QLatin1Char(' '));
    zh.texts.insert(
        congratulations,
        QString::fromUtf8("已完成上传，请至App Store Connect开发者后台选择上传的Build并提交审核。") +
            QStringLiteral("\n\n") + QString::fromUtf8("祝：顺利过审！") + QLatin1Char('\n') + indent +
            QString::fromUtf8("下次见！"));
    en.texts.insert(congratulations,
                    QStringLiteral("Upload complete. Please go to the App Store Connect developer "
                                   "portal, select the uploaded build, and submit it for review.") +
                        QStringLiteral("\n\nBest of luck with the review!\n") + indent +
                        QStringLiteral("See you next time!"));

    std::vector<TranslationTable> tables;
    tables.push_back(std::move(zh));
    tables.push_back(std::move(en));
    return tables;
}

const Locale Translations::fallbackLocale{QStringLiteral("en"), QStringLiteral("US")};

Translations::Translations(const QString& supportMailbox, std::optional<Locale> locale, SettingsStore* store,
                           QObject* parent)
    : Translations(brenlowCatalogue(supportMailbox), std::move(locale), store, parent) {}

Translations::Translations(std::vector<TranslationTable> tables, std::optional<Locale> locale,
                           SettingsStore* store, QObject* parent)
    : QObject(parent)
    , tables_(std::move(tables))
    , current_(std::move(locale))
    , store_(store) {
    for (qsizetype i = 0; i < qsizetype(tables_.size()); ++i) {
        const QString& name = tables_[std::size_t(i)].name;
        byName_.insert(name, i);
        // Later tables overwrite earlier ones of the same language.
        byLanguage_.insert(name.section(QLatin1Char('_'), 0, 0), i);
    }
}

const QHash<QString, QString>* Translations::tableNamed(const QString& name) const {
    const auto found = byName_.constFind(name);
    return found == byName_.cend() ? nullptr : &tables_[std::size_t(*found)].texts;
}

QString Translations::translate(const QString& key) const {
    if (!current_) {
        return key;
    }
    if (const auto* table = tableNamed(current_->languageCode + QLatin1Char('_') + current_->countryCode)) {
        if (const auto text = table->constFind(key); text != table->cend()) {
            return *text;
        }
    }
    if (const auto index = byLanguage_.constFind(current_->languageCode); index != byLanguage_.cend()) {
        const auto& table = tables_[std::size_t(*index)].texts;
        if (const auto text = table.constFind(key); text != table.cend()) {
            return *text;
        }
    }
    const QString fallbackNames[] = {
        fallbackLocale.languageCode + QLatin1Char('_') + fallbackLocale.countryCode,
        fallbackLocale.languageCode,
    };
    for (const QString& name : fallbackNames) {
        if (const auto* table = tableNamed(name)) {
            if (const auto text = table->constFind(key); text != table->cend()) {
                return *text;
            }
        }
    }
    return key;
}

QString Translations::languageCode() const {
    return current_ ? current_->languageCode : QString();
}

void Translations::switchLanguage(const QString& value) {
    current_ = value == QLatin1String("zh") ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                            : Locale{QStringLiteral("en"), QStringLiteral("US")};
    Q_EMIT localeChanged(current_->languageCode, current_->countryCode);
    // Stored even when the language did not change; an unready store skips both writes itself.
    if (store_ != nullptr) {
        store_->setText(QStringLiteral("language_code"), current_->languageCode);
        store_->setText(QStringLiteral("country_code"), current_->countryCode);
    }
}

QString textIn(const Translations* catalogue, const char* key) {
    if (catalogue) {
        return catalogue->translate(QString::fromLatin1(key));
    }
    for (const Row& row : rows) {
        if (std::strcmp(row.key, key) == 0) {
            return QString::fromUtf8(row.en);
        }
    }
    return QString::fromLatin1(key);
}

Translations* Translations::instance() {
    return installed;
}

void Translations::install(Translations* translations) {
    installed = translations;
}
