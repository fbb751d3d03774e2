/*
 * Holds the program's texts in Chinese and English and finds the one for a key in the current
 * language. A constant table is turned into one hash per language, two texts that are put together
 * at run time are added, and a Translations object indexes the hashes by full name and by language
 * alone. A lookup goes from the exact locale to the language, then to the fallback locale, and
 * ends at the key itself, so a missing text shows up as its key and not as an error. Switching the
 * language changes the current locale, tells listeners and then stores the choice. One catalogue
 * can be installed for the whole process, and textIn also works without one by reading the
 * constant table.
 */
#include "core/i18n/Translations.h"

#include "core/prefs/SettingsStore.h"

#include <cstring>
#include <utility>

namespace {

// Plain pointers to string literals keep the table a compile-time constant, so it needs no
// construction and can be read before a catalogue exists. The members are filled by position, so a
// row has to name key, Chinese and English in this order. A row that left out its last text would
// still compile: the missing pointer becomes null and the text an empty one, which a lookup treats
// as found.
struct Row {
    // Compared exactly, case and hyphens included, as "build_state_FAILED" and
    // "app-specific-password" show. Keep keys to ASCII: the catalogue is filled with keys decoded
    // as UTF-8, while textIn decodes the key it is asked for as Latin-1, and the two agree only
    // for ASCII characters. A key also has to be unique, because with two rows of one key the
    // hashes keep the last while textIn's own search stops at the first.
    const char* key;
    // The bytes have to be UTF-8, as they are decoded that way. Blanks at the ends are part of a
    // text: file_ipa is " IPA " here but "IPA" in English, because the Chinese messages put it
    // directly before 文件 ("%1文件的上传操作已过期") while the English ones have their own blanks around %1.
    // Trimming such a text would join the words on screen.
    const char* zh;
    // Also the text that textIn gives when there is no catalogue. Its placeholders have to carry
    // the same numbers as the Chinese text but may stand in another order: release_confirm_submit
    // has %2 before %1 in Chinese and %1 before %2 in English, and a caller that fills %1 with the
    // version and %2 with the app is right in both.
    const char* en;
};

// The catalogue, one row per key, Simplified Chinese then English. Callers join a text, a blank and
// their value; only the texts of messages that hold values in their middle carry %1, %2, ...
constexpr Row rows[] = {
    {"signing_refused", "App Store Connect 拒绝了请求：", "App Store Connect refused the request:"},
    {"signing_certificate_limit_hint",
     "每种证书最多有 3 个有效的：先用 brenlow-cli signing certificate revoke ID 吊销一个不再使用的（已上架的 "
     "App 不受影响）。",
     "A team has at most 3 current certificates of a type: revoke one you no longer use first (brenlow-cli "
     "signing certificate revoke ID; apps already on the App Store keep working)."},
    {"signing_p12_written", ".p12 已保存（私钥、证书和 Apple 的中间证书），只有你能读取：",
     ".p12 saved (private key, certificate and Apple's intermediate certificate), readable by you only:"},
    {"signing_p12_no_intermediate", "未能取得签发该证书的中间证书：.p12 只含私钥和证书。",
     "The intermediate certificate that issued the certificate could not be fetched: the .p12 holds the key "
     "and the certificate only."},
    {"signing_p12_password_prompt", ".p12 的密码：", "Password for the .p12: "},
    {"signing_p12_password_again", "再输入一次：", "Once more: "},
    {"signing_profile_written", "描述文件已保存：", "Profile saved:"},
    {"signing_revoked", "证书已吊销：", "Certificate revoked:"},
    {"signing_deleted", "描述文件已删除：", "Profile deleted:"},
    {"signing_done", "完成。", "Done."},
    {"signing_nothing_changed", "未做任何更改。", "Nothing was changed."},
    {"signing_capability_profiles_invalid",
     "该 Bundle ID 的描述文件已失效，请重新生成（brenlow-cli signing profile renew ID -o PATH）。",
     "The profiles of this bundle id are now invalid: make them again (brenlow-cli signing profile renew ID "
     "-o PATH)."},
    {"signing_confirm_revoke",
     "吊销证书 %1？用它生成的描述文件都会失效（已上架的 App 不受影响，Ad Hoc 和企业分发的会停用）。[y/N] ",
     "Revoke certificate %1? Profiles made with it turn invalid (apps on the App Store keep working; ad hoc "
     "and in-house builds stop). [y/N] "},
    {"signing_confirm_delete", "删除描述文件 %1？[y/N] ", "Delete profile %1? [y/N] "},
    {"signing_confirm_renew", "重新生成描述文件 %1（先删除，再以同名和当前有效的证书创建）？[y/N] ",
     "Renew profile %1 (deleted, then made again under its name with the current valid certificates)? "
     "[y/N] "},
    {"signing_expires_soon", "即将过期", "expires soon"},
    {"signing_expired", "已过期", "expired"},
    {"signing_doctor_summary", "%1 个错误，%2 个警告。", "%1 errors, %2 warnings."},
    {"signing_doctor_clean", "签名没有需要修复的问题。", "Nothing to mend in the signature."},
    {"signing_doctor_needs_fix", "加上 --fix 即可创建缺少的证书、描述文件等。",
     "Run it with --fix to make the missing certificate, profile and the rest."},
    {"signing_doctor_mended",
     "已补齐。把描述文件（和新建的 .p12，如有）交给打包服务重新签名，再上传新的 IPA。",
     "Mended. Give the build service the profile (and the new .p12, if one was made), sign again, then "
     "upload the new IPA."},
    {"signing_finding_no_profile", "App 中没有描述文件（embedded.mobileprovision）。",
     "The app has no embedded provisioning profile (embedded.mobileprovision)."},
    {"signing_fix_no_profile", "用 App Store 描述文件签名：--fix 会创建并下载一个。",
     "Sign with an App Store profile: --fix makes and downloads one."},
    {"signing_finding_profile_unreadable", "App 中的描述文件无法读取。",
     "The app's embedded profile cannot be read."},
    {"signing_fix_profile_unreadable", "用 App Store 描述文件重新签名：--fix 会创建并下载一个。",
     "Sign again with an App Store profile: --fix makes and downloads one."},
    {"signing_finding_profile_not_app_store",
     "App 中的描述文件属于 %1 类型，不是 App Store 类型（ITMS-90161）。",
     "The app's profile is of the kind %1, not App Store (ITMS-90161)."},
    {"signing_fix_profile_not_app_store", "用 App Store 描述文件重新签名：--fix 会创建并下载一个。",
     "Sign again with an App Store profile: --fix makes and downloads one."},
    {"signing_finding_profile_invalid",
     "App 中的描述文件“%1”在 App Store Connect 中已失效（它的证书被吊销，或 App ID 改动过）。",
     "The app's profile \"%1\" is invalid in App Store Connect (a certificate of it was revoked, or its App "
     "ID changed)."},
    {"signing_fix_profile_invalid", "用有效的 App Store 描述文件重新签名：--fix 会创建并下载一个。",
     "Sign again with a valid App Store profile: --fix makes and downloads one."},
    {"signing_finding_profile_expired", "App 中的描述文件“%1”已于 %2 过期。",
     "The app's profile \"%1\" expired on %2."},
    {"signing_fix_profile_expired", "用新的 App Store 描述文件重新签名：--fix 会创建并下载一个。",
     "Sign again with a new App Store profile: --fix makes and downloads one."},
    {"signing_finding_profile_certificate_gone", "描述文件“%1”所用的证书已被吊销或已过期。",
     "The profile \"%1\" was made with a certificate that is revoked or expired."},
    {"signing_fix_profile_certificate_gone", "用团队当前有效的发布证书和新的 App Store 描述文件重新签名。",
     "Sign again with a current distribution certificate of the team and a new App Store profile."},
    {"signing_finding_signer_gone", "App 由“%1”签名，它已不是团队的有效证书。",
     "The app is signed with \"%1\", which is no longer a valid certificate of the team."},
    {"signing_fix_signer_gone", "用你持有私钥的有效发布证书（.p12）重新签名；没有时 --fix 会创建一个。",
     "Sign again with a valid distribution certificate whose key you hold (.p12); --fix makes one when there "
     "is none."},
    {"signing_finding_team_mismatch", "App 是为团队 %1 签名的，但 API 密钥属于团队 %2。",
     "The app is signed for team %1, but the API key belongs to team %2."},
    {"signing_fix_team_mismatch", "使用 App 所属团队的 API 密钥，或用本团队的证书和描述文件重新签名。",
     "Use an API key of the app's team, or sign again with this team's certificate and profile."},
    {"signing_finding_bundle_id_missing", "团队没有 Bundle ID %1。", "The team has no bundle id %1."},
    {"signing_fix_bundle_id_missing", "--fix 会注册它（brenlow-cli signing bundle-id register）。",
     "--fix registers it (brenlow-cli signing bundle-id register)."},
    {"signing_finding_capability_missing", "权限 %2 需要能力 %1，但该 Bundle ID 没有启用它。",
     "The entitlement %2 needs the capability %1, which is not enabled for the bundle id."},
    {"signing_fix_capability_missing",
     "--fix 会启用它（brenlow-cli signing bundle-id capability --enable）。",
     "--fix enables it (brenlow-cli signing bundle-id capability --enable)."},
    {"signing_finding_no_distribution_certificate", "团队没有有效的发布证书。",
     "The team has no valid distribution certificate."},
    {"signing_fix_no_distribution_certificate",
     "--fix 会在本机生成私钥并创建证书，保存为 .p12（需要 --p12 和 --p12-password-env）。",
     "--fix makes a key here and a certificate for it, saved as a .p12 (give --p12 and --p12-password-env)."},
    {"signing_finding_no_app_store_profile", "团队没有 %1 的有效 App Store 描述文件。",
     "The team has no valid App Store profile for %1."},
    {"signing_fix_no_app_store_profile", "--fix 会创建一个并保存到 IPA 旁边。",
     "--fix makes one and saves it next to the IPA."},
    {"signing_finding_certificate_expiring", "证书“%1”将于 %2 过期。",
     "The certificate \"%1\" expires on %2."},
    {"signing_fix_certificate_expiring",
     "过期前创建新证书（brenlow-cli signing certificate create），再用它重新生成描述文件。",
     "Make a new certificate before then (brenlow-cli signing certificate create) and renew the profiles "
     "with it."},
    {"signing_finding_profile_expiring", "描述文件“%1”将于 %2 过期。", "The profile \"%1\" expires on %2."},
    {"signing_fix_profile_expiring", "过期前重新生成（brenlow-cli signing profile renew ID -o PATH）。",
     "Renew it before then (brenlow-cli signing profile renew ID -o PATH)."},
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
    // The IPA check: its step lines and screen, and each finding's message and fix (finding_<kind>,
    // finding_<kind>_fix; the kinds are listed in core/validate/Finding.cpp).
    {"validation_checking", "检查 IPA 是否符合 App Store 的要求...",
     "Checking the IPA against the App Store's rules..."},
    {"validation_passed", "IPA 检查通过", "IPA check passed"},
    {"validation_failed", "IPA 检查发现 %1 个错误，未上传",
     "The IPA check found %1 errors; nothing was uploaded"},
    {"validation_warning_line", "警告", "Warning"},
    {"validation_skipped", "已跳过 IPA 检查", "IPA check skipped"},
    {"validation_summary", "%1 个错误，%2 个警告", "%1 errors, %2 warnings"},
    {"validation_title", "IPA 检查结果", "IPA check results"},
    {"validation_versions_unread", "无法从 App Store Connect 读取该应用的版本（%1），跳过版本检查",
     "Could not read the app's versions from App Store Connect (%1); the version check is skipped"},
    {"validation_fix", "修正：", "Fix:"},
    {"validation_error", "错误", "Error"},
    {"validation_warning", "警告", "Warning"},
    {"validation_error_word", "错误", "error"},
    {"validation_warning_word", "警告", "warning"},
    {"validation_skip", "上传前不检查 IPA", "Skip the IPA check before upload"},
    {"validation_skip_tip", "只在确信 IPA 无误时关闭检查",
     "Turn the check off only when you are sure the IPA is right"},
    {"validation_store_checking", "向 App Store Connect 核对版本和构建号...",
     "Checking version and build number with App Store Connect..."},
    {"finding_profile_missing", "缺少描述文件 embedded.mobileprovision",
     "No provisioning profile (embedded.mobileprovision)"},
    {"finding_profile_missing_fix",
     "用 App Store 分发描述文件重新导出 IPA（Xcode：Distribute App → App Store Connect）。",
     "Export the IPA again with an App Store distribution profile (Xcode: Distribute App → App Store "
     "Connect)."},
    {"finding_profile_unreadable", "描述文件无法读取：%1", "The provisioning profile cannot be read: %1"},
    {"finding_profile_unreadable_fix", "从 Apple 开发者网站重新下载描述文件，重新签名并导出。",
     "Download the profile again from the Apple Developer site, then sign and export again."},
    {"finding_profile_development", "描述文件是开发描述文件，不是 App Store 分发描述文件",
     "The provisioning profile is a development profile, not an App Store distribution profile"},
    {"finding_profile_development_fix", "创建并使用 App Store 类型的分发描述文件，重新导出。",
     "Create and use an App Store distribution profile, then export again."},
    {"finding_profile_ad_hoc", "描述文件是 Ad Hoc 描述文件（含设备列表），不是 App Store 分发描述文件",
     "The provisioning profile is an ad hoc profile (it lists devices), not an App Store distribution "
     "profile"},
    {"finding_profile_ad_hoc_fix", "导出时选择 App Store Connect 分发方式，使用 App Store 描述文件。",
     "Export for App Store Connect distribution, with an App Store profile."},
    {"finding_profile_enterprise", "描述文件是企业（In-House）描述文件，App Store 不接受",
     "The provisioning profile is an enterprise (in-house) profile, which the App Store does not accept"},
    {"finding_profile_enterprise_fix", "使用普通开发者账号的 App Store 分发描述文件重新签名。",
     "Sign again with an App Store distribution profile of a standard developer account."},
    {"finding_profile_expired", "描述文件已于 %1 过期", "The provisioning profile expired on %1"},
    {"finding_profile_expired_fix", "在 Apple 开发者网站续期或重新生成描述文件，重新导出。",
     "Renew or regenerate the profile on the Apple Developer site and export again."},
    {"finding_profile_certificate", "签名证书（%1）不在描述文件的证书列表中",
     "The signing certificate (%1) is not one of the profile's certificates"},
    {"finding_profile_certificate_fix", "用描述文件所含的分发证书签名，或重新生成包含该证书的描述文件。",
     "Sign with a distribution certificate the profile contains, or regenerate the profile with this "
     "certificate."},
    {"finding_entitlement_get_task_allow", "签名的权限含 get-task-allow = true（调试权限）",
     "The signature's entitlements hold get-task-allow = true (debugging)"},
    {"finding_entitlement_get_task_allow_fix", "用 App Store 分发描述文件签名，不要带调试权限。",
     "Sign with the App Store distribution profile, without the debugging entitlement."},
    {"finding_entitlement_not_in_profile", "签名的权限 %1 不在描述文件允许的范围内",
     "The signature's entitlement %1 is not allowed by the provisioning profile"},
    {"finding_entitlement_not_in_profile_fix",
     "在 App ID 中启用该能力并重新生成描述文件，或从权限文件中删除它。",
     "Enable the capability for the App ID and regenerate the profile, or remove it from the entitlements "
     "file."},
    {"finding_entitlement_aps_environment", "aps-environment 为“%1”，上架必须为 production",
     "aps-environment is \"%1\"; an App Store build needs production"},
    {"finding_entitlement_aps_environment_fix", "用分发描述文件签名（它带 aps-environment = production）。",
     "Sign with the distribution profile (it carries aps-environment = production)."},
    {"finding_entitlement_application_identifier",
     "application-identifier 为“%1”，应为“%2”（团队 ID + 包标识符）",
     "application-identifier is \"%1\"; it must be \"%2\" (team ID + bundle identifier)"},
    {"finding_entitlement_application_identifier_fix", "确认包标识符与描述文件的 App ID 一致后重新签名。",
     "Make the bundle identifier match the profile's App ID and sign again."},
    {"finding_unsigned_binary", "可执行文件未用证书签名（缺少签名或只有临时签名）",
     "The binary is not signed with a certificate (no signature, or an ad hoc one)"},
    {"finding_unsigned_binary_fix", "用分发证书对整个应用（含所有框架）重新签名。",
     "Sign the whole app, every framework included, with the distribution certificate."},
    {"finding_encrypted_binary", "可执行文件已加密（cryptid 不为 0）",
     "The binary is encrypted (cryptid is not 0)"},
    {"finding_encrypted_binary_fix", "上传从 Xcode 构建的原始二进制文件，不要上传从设备或商店提取的文件。",
     "Upload the binary as Xcode built it, not one taken from a device or the store."},
    {"finding_simulator_slice", "含不支持的架构：%1", "Contains unsupported architectures: %1"},
    {"finding_simulator_slice_fix", "使用 XCFramework 或用 lipo 去掉模拟器/Intel 架构后重新签名。",
     "Use an XCFramework, or strip the simulator/Intel slices with lipo and sign again."},
    {"finding_bitcode", "可执行文件含 bitcode（__LLVM 段）",
     "The binary contains bitcode (an __LLVM segment)"},
    {"finding_bitcode_fix", "关闭 Enable Bitcode，或用 bitcode_strip 去掉 bitcode 后重新签名。",
     "Turn off Enable Bitcode, or remove it with bitcode_strip, then sign again."},
    {"finding_unreadable_binary", "Mach-O 文件无法读取：%1", "The Mach-O file cannot be read: %1"},
    {"finding_unreadable_binary_fix", "重新构建并导出 IPA；此文件已损坏或被篡改。",
     "Build and export the IPA again; this file is damaged or was altered."},
    {"finding_missing_arm64", "主可执行文件没有 arm64 架构（只有 %1），缺少 64 位支持",
     "The main executable has no arm64 slice (only %1): it lacks 64-bit support"},
    {"finding_missing_arm64_fix",
     "在 Build Settings 中把 Architectures 设为 Standard Architectures (arm64) 后重新构建。",
     "Set Architectures to Standard Architectures (arm64) in the build settings and build again."},
    {"finding_executable_missing", "CFBundleExecutable 指定的可执行文件“%1”不在包中",
     "The executable \"%1\" that CFBundleExecutable names is not in the bundle"},
    {"finding_executable_missing_fix", "让 CFBundleExecutable 与包中的可执行文件同名，重新构建并导出。",
     "Make CFBundleExecutable name the bundle's executable, then build and export again."},
    {"finding_sealed_file_changed", "文件在签名后被修改", "The file was changed after signing"},
    {"finding_sealed_file_changed_fix", "不要在签名后修改应用包里的文件；修改后重新签名。",
     "Do not change files in the bundle after signing; sign again after any change."},
    {"finding_sealed_file_missing", "签名记录的文件不在包中", "A file the signature seals is missing"},
    {"finding_sealed_file_missing_fix", "重新导出 IPA，不要在签名后删除文件。",
     "Export the IPA again; do not remove files after signing."},
    {"finding_sealed_file_added", "文件在签名后被加入（不在 CodeResources 中）",
     "The file was added after signing (it is not in CodeResources)"},
    {"finding_sealed_file_added_fix", "删除该文件（例如 .DS_Store），或加入后重新签名。",
     "Remove the file (a .DS_Store, say), or sign again after adding it."},
    {"finding_code_resources_missing", "缺少 _CodeSignature/CodeResources",
     "_CodeSignature/CodeResources is missing"},
    {"finding_code_resources_missing_fix", "用 codesign 重新签名整个包。",
     "Sign the whole bundle again with codesign."},
    {"finding_sealed_resources_first_format",
     "资源以第一版格式签名（CodeResources 只有 files/rules，没有 files2/rules2），App Store 要求第二版格式",
     "The resources are sealed in the first format (CodeResources holds files/rules, no files2/rules2); the "
     "App Store requires the second format"},
    {"finding_sealed_resources_first_format_fix", "用当前的 Xcode（codesign）重新签名并导出。",
     "Sign again with a current Xcode (codesign) and export again."},
    {"finding_code_resources_invalid", "CodeResources 中没有密封文件的列表（files2 或 files）",
     "CodeResources lists no sealed files (neither files2 nor files)"},
    {"finding_code_resources_invalid_fix", "用 codesign 重新签名整个包。",
     "Sign the whole bundle again with codesign."},
    {"finding_code_edited", "可执行文件在签名后被修改（%1 与签名中的哈希不符）",
     "The executable was changed after signing (%1 no longer matches its hash in the signature)"},
    {"finding_code_edited_fix",
     "修改之后必须重新签名：用 codesign 重新签名整个应用，或从 Xcode 重新导出 IPA。",
     "An IPA must be signed again after any change: sign the whole app again with codesign, or export it "
     "from "
     "Xcode again."},
    {"finding_info_plist_edited", "Info.plist 在签名后被修改（与签名中的哈希不符），例如在导出后提高了构建号",
     "The Info.plist was changed after signing (it no longer matches its hash in the signature), as raising "
     "the "
     "build number in an exported IPA does"},
    {"finding_info_plist_edited_fix",
     "修改之后必须重新签名：在构建前改好 Info.plist，或修改后用 codesign 重新签名整个应用。",
     "An IPA must be signed again after any change: change the Info.plist before the build, or sign the "
     "whole "
     "app again with codesign after it."},
    {"finding_code_resources_edited", "CodeResources 在签名后被修改（与签名中的哈希不符）",
     "CodeResources was changed after signing (it no longer matches its hash in the signature)"},
    {"finding_code_resources_edited_fix",
     "修改之后必须重新签名：用 codesign 重新签名整个应用，或从 Xcode 重新导出 IPA。",
     "An IPA must be signed again after any change: sign the whole app again with codesign, or export it "
     "from "
     "Xcode again."},
    {"finding_bundle_version_format", "CFBundleVersion“%1”必须是一到三个以点分隔的非负整数",
     "CFBundleVersion \"%1\" must be one to three period-separated non-negative integers"},
    {"finding_bundle_version_format_fix", "把构建号改成如 42、1.0 或 1.0.3 的形式。",
     "Use a build number such as 42, 1.0 or 1.0.3."},
    {"finding_short_version_format", "CFBundleShortVersionString“%1”必须是最多三个以点分隔的非负整数",
     "CFBundleShortVersionString \"%1\" must be at most three period-separated non-negative integers"},
    {"finding_short_version_format_fix", "把版本号改成如 1.2.3 的形式。", "Use a version such as 1.2.3."},
    {"finding_missing_bundle_version", "Info.plist 缺少必需的键 CFBundleVersion（或为空）",
     "Info.plist lacks the required key CFBundleVersion (or it is empty)"},
    {"finding_missing_bundle_version_fix", "为该包设置构建号（CFBundleVersion）。",
     "Give the bundle a build number (CFBundleVersion)."},
    {"finding_missing_short_version", "Info.plist 缺少必需的键 CFBundleShortVersionString（或为空）",
     "Info.plist lacks the required key CFBundleShortVersionString (or it is empty)"},
    {"finding_missing_short_version_fix", "为该包设置版本号（CFBundleShortVersionString）。",
     "Give the bundle a version (CFBundleShortVersionString)."},
    {"finding_duplicate_bundle_id", "包标识符“%1”与 %2 重复",
     "The bundle identifier \"%1\" is also used by %2"},
    {"finding_duplicate_bundle_id_fix", "给每个扩展和框架一个唯一的包标识符。",
     "Give every extension and framework a bundle identifier of its own."},
    {"finding_empty_purpose_string", "用途说明 %1 为空", "The purpose string %1 is empty"},
    {"finding_empty_purpose_string_fix", "写明应用为何需要该权限，或删除这个键。",
     "Say why the app needs the access, or remove the key."},
    {"finding_unreadable_plist", "属性列表无法读取：%1", "The property list cannot be read: %1"},
    {"finding_unreadable_plist_fix", "重新构建并导出 IPA。", "Build and export the IPA again."},
    {"finding_nested_frameworks_folder", "框架或扩展内含不允许的 Frameworks 文件夹",
     "A framework or extension contains a disallowed Frameworks folder"},
    {"finding_nested_frameworks_folder_fix",
     "所有框架只放在应用的 Frameworks 文件夹中；把嵌入设置改为 Do Not Embed。",
     "Embed every framework in the app's Frameworks folder only; set the inner ones to Do Not Embed."},
    {"finding_nested_bundle", "框架内含不允许的嵌套包", "A framework contains a disallowed nested bundle"},
    {"finding_nested_bundle_fix", "把嵌套的框架移到应用的 Frameworks 文件夹。",
     "Move the nested framework to the app's Frameworks folder."},
    {"finding_stray_binary", "不允许的独立可执行文件或库（不是任何包的 CFBundleExecutable）",
     "A standalone executable or library is not allowed (it is no bundle's CFBundleExecutable)"},
    {"finding_stray_binary_fix", "从应用包中删除该文件（如 .o、dSYM 或多余的 dylib）。",
     "Remove the file from the app (an .o, a dSYM or a stray dylib, say)."},
    {"finding_ipad_orientations", "iPad 多任务需要全部四个方向，现有：%1",
     "iPad multitasking needs all four orientations; found: %1"},
    {"finding_ipad_orientations_fix",
     "在 UISupportedInterfaceOrientations~ipad 中加入四个方向，或设 UIRequiresFullScreen 为 YES。",
     "Add all four orientations to UISupportedInterfaceOrientations~ipad, or set UIRequiresFullScreen to "
     "YES."},
    {"finding_ipad_launch_screen", "iPad 多任务需要启动故事板（UILaunchStoryboardName）",
     "iPad multitasking needs a launch storyboard (UILaunchStoryboardName)"},
    {"finding_ipad_launch_screen_fix",
     "加入 LaunchScreen 故事板，或在最低系统 14 及以上时使用 UILaunchScreen。",
     "Add a LaunchScreen storyboard, or use UILaunchScreen with a minimum OS of 14 or later."},
    {"finding_icon_name_missing", "Info.plist 缺少 CFBundleIconName", "Info.plist lacks CFBundleIconName"},
    {"finding_icon_name_missing_fix", "在资源目录中提供 AppIcon 并设置 CFBundleIconName。",
     "Provide the AppIcon in an asset catalog and set CFBundleIconName."},
    {"finding_asset_catalog_missing", "应用中没有资源目录（Assets.car）",
     "The app has no asset catalog (Assets.car)"},
    {"finding_asset_catalog_missing_fix", "把应用图标放入资源目录（Assets.xcassets）后重新构建。",
     "Put the app icon in an asset catalog (Assets.xcassets) and build again."},
    {"finding_sdk_too_old", "用 iOS %1 SDK 构建；自 %3 起必须使用 iOS %2 SDK 或更高版本",
     "Built with the iOS %1 SDK; since %3 the iOS %2 SDK or later is required"},
    {"finding_sdk_too_old_fix", "用最新的 Xcode 重新构建。", "Build again with a current Xcode."},
    {"finding_minimum_os_low", "MinimumOSVersion 为 %1，Apple 已宣布将要求 %2 或更高",
     "MinimumOSVersion is %1; Apple has announced that %2 or later will be required"},
    {"finding_minimum_os_low_fix", "把部署目标提高到 Apple 宣布的最低版本或更高。",
     "Raise the deployment target to the announced minimum or later."},
    {"finding_missing_export_compliance",
     "未设置 ITSAppUsesNonExemptEncryption：每次上传都要回答出口合规问题",
     "ITSAppUsesNonExemptEncryption is not set: every upload will ask for export compliance"},
    {"finding_missing_export_compliance_fix",
     "在 Info.plist 中设置 ITSAppUsesNonExemptEncryption（不使用非豁免加密时为 NO）。",
     "Set ITSAppUsesNonExemptEncryption in Info.plist (NO when the app uses no non-exempt encryption)."},
    {"finding_background_processing",
     "UIBackgroundModes 含 processing，但缺少 BGTaskSchedulerPermittedIdentifiers",
     "UIBackgroundModes holds processing but BGTaskSchedulerPermittedIdentifiers is missing"},
    {"finding_background_processing_fix", "在 BGTaskSchedulerPermittedIdentifiers 中列出后台任务标识符。",
     "List the background task identifiers in BGTaskSchedulerPermittedIdentifiers."},
    {"finding_privacy_manifest_invalid", "隐私清单无效：%1", "The privacy manifest is invalid: %1"},
    {"finding_privacy_manifest_invalid_fix", "按 Apple 的隐私清单格式修正该文件（只允许规定的键和值）。",
     "Fix the file to Apple's privacy-manifest format (only the expected keys and values)."},
    {"finding_privacy_category_unknown", "隐私清单的 API 类别“%1”无效",
     "The privacy manifest's API category \"%1\" is not valid"},
    {"finding_privacy_category_unknown_fix", "使用 Apple 列出的 NSPrivacyAccessedAPICategory… 名称。",
     "Use one of Apple's NSPrivacyAccessedAPICategory… names."},
    {"finding_privacy_reason_invalid", "原因代码“%1”对类别 %2 无效",
     "The reason code \"%1\" is not valid for %2"},
    {"finding_privacy_reason_invalid_fix", "从 Apple 为该类别列出的原因代码中选择。",
     "Choose one of the reason codes Apple lists for that category."},
    {"finding_privacy_reason_unlisted", "原因代码“%1”不在 Brenlow 已知的类别 %2 原因代码中",
     "The reason code \"%1\" is not among the codes Brenlow knows for %2"},
    {"finding_privacy_reason_unlisted_fix", "对照 Apple 当前的原因代码列表核实；若无误可忽略此警告。",
     "Check it against Apple's current list of reason codes; if it is there, ignore this warning."},
    {"finding_unsafe_member_name", "压缩包中的文件名不安全（含 .. 或绝对路径）",
     "An unsafe member name in the archive (.. or an absolute path)"},
    {"finding_unsafe_member_name_fix", "重新导出 IPA；不要手工打包。",
     "Export the IPA again; do not zip it by hand."},
    {"finding_damaged_member", "压缩包中的文件已损坏：%1", "A member of the archive is damaged: %1"},
    {"finding_damaged_member_fix", "重新导出或重新下载 IPA。", "Export or download the IPA again."},
    {"finding_build_number_used", "版本 %2 已上传过构建号 %1",
     "A build with build number %1 was already uploaded for version %2"},
    {"finding_build_number_used_fix", "提高 CFBundleVersion 后重新构建。",
     "Raise CFBundleVersion and build again."},
    {"finding_version_not_higher", "版本 %1 不高于已批准的版本 %2",
     "Version %1 is not higher than the approved version %2"},
    {"finding_version_not_higher_fix", "提高 CFBundleShortVersionString 后重新构建。",
     "Raise CFBundleShortVersionString and build again."},
    {"finding_train_closed", "版本 %1 已通过审核，不再接受新构建",
     "Version %1 is approved and closed for new builds"},
    {"finding_train_closed_fix", "提高 CFBundleShortVersionString 后重新构建。",
     "Raise CFBundleShortVersionString and build again."},
    {"finding_bundle_id_mismatch", "包标识符“%1”与 App Store Connect 中应用的“%2”不一致",
     "The bundle identifier \"%1\" does not match the app's \"%2\" in App Store Connect"},
    {"finding_bundle_id_mismatch_fix", "使用与 App Store Connect 中应用相同的包标识符。",
     "Use the bundle identifier of the app in App Store Connect."},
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
    // What an IPA must look like (core/ipa/IpaArchive.cpp): each refusal names what was found and the fix.
    {"ipa_payload_not_at_top", "Payload/ 不在压缩包的顶层（位于 %1 之下）；请直接压缩 Payload 文件夹本身",
     "Payload/ is not at the top of the archive (found under %1); zip the Payload folder itself"},
    {"ipa_payload_case",
     "压缩包中的应用文件夹是 %1，不是 Payload/（区分大小写）；请把它改名为 Payload 后重新压缩",
     "The archive's app folder is %1, not Payload/ (the name is case-sensitive); rename it to Payload and "
     "zip "
     "it again"},
    {"ipa_backslash_names",
     "压缩包中的文件名用反斜杠分隔（如 %1），这是某些 Windows 压缩工具的写法，App Store Connect "
     "只认“/”；请用写“/”的工具"
     "（如 7-Zip 或 PowerShell 7 的 Compress-Archive）重新压缩 Payload 文件夹",
     "The archive's member names are written with backslashes (such as %1), as some Windows zip tools write "
     "them, and App Store Connect reads only \"/\": zip the Payload folder again with a tool that writes "
     "\"/\" "
     "(7-Zip, or Compress-Archive in PowerShell 7)"},
    {"ipa_no_app",
     "压缩包中没有 Payload/<名称>.app 文件夹；IPA 的应用必须位于 Payload/<名称>.app：请从 Xcode 导出 "
     "IPA，或压缩一个内含 .app 的 "
     "Payload 文件夹",
     "The archive holds no Payload/<name>.app folder, where an IPA holds its app: export the IPA from Xcode, "
     "or zip a Payload folder that holds the .app"},
    {"ipa_several_apps",
     "Payload/ 中有 %1 个应用（%2），IPA 只能有一个；请在 Payload/ 中只保留一个 .app 后重新压缩",
     "Payload/ holds %1 apps (%2) and an IPA holds exactly one: keep one .app in Payload/ and zip it again"},
    {"ipa_no_info_plist", "%1 中没有 Info.plist；请重新构建并导出应用",
     "%1 holds no Info.plist; build and export the app again"},
    {"ipa_duplicate_member",
     "压缩包中有两个同名成员 %1（向已有压缩包追加文件时会这样）；请把 Payload 文件夹重新压缩成一个新的压缩包",
     "The archive holds the member %1 twice (as appending to an existing archive leaves it); zip the Payload "
     "folder again into a new archive"},
    {"ipa_encrypted",
     "压缩包已加密（%1 需要密码），App Store Connect 只读取未加密的 IPA；请不加密码重新压缩 Payload 文件夹",
     "The archive is encrypted (%1 needs a password) and App Store Connect reads only unencrypted IPAs: zip "
     "the Payload folder again without a password"},
    {"ipa_too_many_entries", "压缩包有 %1 个成员，超过 IPA 允许的 %2 个；请重新导出 IPA",
     "The archive holds %1 members, more than the %2 an IPA may hold; export the IPA again"},
    {"ipa_name_too_long",
     "压缩包中的成员名 %1 超过 %2 字节或 %3 层文件夹，macOS 上构建的应用不会有这样的路径；请重新导出 IPA",
     "The archive's member name %1 is longer than %2 bytes or nested deeper than %3 folders, which no app "
     "built "
     "on macOS holds; export the IPA again"},
    {"ipa_overlapping_members",
     "压缩包的成员互相重叠（到 %1 为止的压缩数据已超过整个 %2 "
     "字节的文件），压缩包已损坏或是为耗尽读取者而构造；请重新导出 IPA",
     "The archive's members overlap (the compressed data up to %1 is more than the whole file of %2 bytes): "
     "the "
     "archive is damaged or built to exhaust its reader; export the IPA again"},
    {"ipa_kept_too_much",
     "IPA 中的属性列表、描述文件和签名合计超过 %1 "
     "MiB，真实的应用不会这么多；压缩包已损坏或是为耗尽检查而构造，请重新导出 IPA",
     "The IPA's property lists, profiles and signatures add up to more than %1 MiB, which no real app holds: "
     "the "
     "archive is damaged or built to exhaust the check; export the IPA again"},
    {"ipa_bundle_id_missing", "%1 缺少 CFBundleIdentifier；请在目标的设置中填写包标识符后重新构建",
     "%1 lacks CFBundleIdentifier; set the bundle identifier in the target's settings and build again"},
    {"ipa_key_missing", "%1 缺少 App Store Connect 要求的 %2（%3）；请在目标的设置中填写后重新构建",
     "%1 lacks %2, which App Store Connect requires (%3); set it in the target's settings and build again"},
    {"ipa_bundle_version_format",
     "%1 中的 CFBundleVersion“%2”不符合 Apple 的格式（ITMS-90058）：一到三个以点分隔的非负整数，如 42、1.0 "
     "或 "
     "1.0.3；请把构建号改成这样的值后重新构建",
     "CFBundleVersion \"%2\" in %1 is not in Apple's format (ITMS-90058): one to three period-separated "
     "non-negative integers, such as 42, 1.0 or 1.0.3; set the build number to such a value and build again"},
    {"ipa_short_version_format",
     "%1 中的 CFBundleShortVersionString“%2”不符合 Apple "
     "的格式（ITMS-90060）：一到三个以点分隔的非负整数，如 1.2.3；"
     "请把版本号改成这样的值后重新构建",
     "CFBundleShortVersionString \"%2\" in %1 is not in Apple's format (ITMS-90060): one to three "
     "period-separated non-negative integers, such as 1.2.3; set the version to such a value and build "
     "again"},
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
    {"parallel_auto", "自动", "auto"},
    {"parallel_chosen", "按实测选定的并行分块数：", "Parts in parallel, chosen by measurement:"},
    {"part_retry", "分块重试", "Retrying part"},
    {"resume_journal_used", "从上次中断处续传，已完成分块",
     "Resuming where the last run stopped, parts already sent"},
    {"resume_journal_discarded", "续传记录已作废，重新开始上传：",
     "Resume record discarded, starting afresh:"},
    {"resume_journal_not_kept", "本次上传不保留续传记录，中断后将从头开始：",
     "No resume record is kept for this upload; after an interruption it starts afresh:"},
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
    {"signing_title", "证书与描述文件", "Certificates and profiles"},
    {"signing_certificates", "证书", "Certificates"},
    {"signing_profiles", "描述文件", "Profiles"},
    {"signing_devices", "设备", "Devices"},
    {"signing_loading", "正在读取团队的证书、描述文件和设备...",
     "Reading the team's certificates, profiles and devices..."},
    {"signing_working", "正在处理，请稍候...", "Working on it..."},
    {"signing_expires_on", "%1 到期", "expires %1"},
    {"signing_expires_soon_on", "即将过期：%1", "expires soon: %1"},
    {"signing_expired_on", "已于 %1 过期", "expired %1"},
    {"signing_state_active", "有效", "active"},
    {"signing_state_invalid", "已失效", "invalid"},
    {"signing_device_enabled", "已启用", "enabled"},
    {"signing_device_disabled", "已停用", "disabled"},
    {"signing_certificate_kind", "证书类型", "Certificate type"},
    {"signing_kind_distribution", "发布（App Store、TestFlight、Ad Hoc）",
     "Distribution (App Store, TestFlight, ad hoc)"},
    {"signing_kind_development", "开发", "Development"},
    {"signing_p12_password", "为 .p12 设置密码", "Password for the .p12"},
    {"signing_p12_password_repeat", "再次输入密码", "The password again"},
    {"signing_create_certificate", "创建证书并保存 .p12...", "Create certificate and save the .p12..."},
    {"signing_save_p12", "保存 .p12", "Save the .p12"},
    {"signing_certificate_made", "已创建 %1，.p12 已保存到 %2（只有你能读取）。",
     "%1 created; the .p12 is saved at %2 (readable by you only)."},
    {"signing_udid", "UDID", "UDID"},
    {"signing_device_name", "设备名称", "Device name"},
    {"signing_udid_hint", "UDID 为 40 位十六进制数字，或 8 位与 16 位以连字符相连（较新的 iPhone）。",
     "A UDID is 40 hexadecimal digits, or 8 and 16 joined by a hyphen (newer iPhones)."},
    {"signing_udid_invalid", "这不是 UDID：应为 40 位十六进制数字，或 8 位与 16 位以连字符相连。",
     "This is not a UDID: it takes 40 hexadecimal digits, or 8 and 16 joined by a hyphen."},
    {"signing_device_name_missing", "请填写设备名称。", "Give the device a name."},
    {"signing_register_device", "注册设备", "Register device"},
    {"signing_device_registered", "设备已注册：%1", "Device registered: %1"},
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
    {"api_rate_limited", "%1 超出了 App Store Connect API 的请求频率限制 (429)，%2 秒后重试（第 %3/%4 次）",
     "%1 is over the App Store Connect API's rate limit (429); retrying in %2 s (%3/%4)"},
    {"api_rate_limit_low", "此 API 密钥在最近一小时内只剩 %1 次请求（上限 %2 次）",
     "This API key has %1 requests left of its %2 in the rolling hour"},
    // TestFlight distribution after processing (an API key only).
    {"testflight_needs_api_key", "TestFlight 分发需要使用 App Store Connect API 密钥登录",
     "Distribution to TestFlight needs a sign-in with an App Store Connect API key"},
    {"testflight_checking", "检查 TestFlight 分发所需的信息...",
     "Checking what the TestFlight distribution needs..."},
    {"testflight_yes", "是 (YES)", "YES"},
    {"testflight_no", "否 (NO)", "NO"},
    {"testflight_compliance_in_ipa", "出口合规：IPA 的 ITSAppUsesNonExemptEncryption 为 %1",
     "Export compliance: the IPA's ITSAppUsesNonExemptEncryption is %1"},
    {"testflight_compliance_from_option", "出口合规：IPA 未作回答，处理完成后将在构建上设置为 %1",
     "Export compliance: the IPA leaves it open; the build will be set to %1 once processed"},
    {"testflight_compliance_missing",
     "出口合规未作回答：IPA 的 Info.plist 中没有 ITSAppUsesNonExemptEncryption，也没有给出 "
     "--uses-non-exempt-encryption yes|no。未上传任何内容。",
     "Export compliance is not answered: the IPA's Info.plist has no ITSAppUsesNonExemptEncryption and "
     "--uses-non-exempt-encryption yes|no was not given. Nothing was uploaded."},
    {"testflight_group_unknown", "应用没有名为 %1 的 TestFlight 群组，未上传任何内容。应用的群组：%2",
     "The app has no TestFlight group named %1; nothing was uploaded. The app's groups: %2"},
    {"testflight_no_groups", "（无）", "(none)"},
    {"testflight_group_internal", "内部", "internal"},
    {"testflight_group_internal_all", "内部，自动获得每个构建", "internal, receives every build"},
    {"testflight_group_external", "外部", "external"},
    {"testflight_check_passed", "TestFlight 分发检查通过", "TestFlight distribution check passed"},
    {"testflight_no_build", "App Store Connect 尚未给出此次上传的构建",
     "App Store Connect has not named the build of this upload yet"},
    {"testflight_build_not_valid", "构建的处理状态为 %1，不能分发",
     "The build's processing state is %1; it cannot be distributed"},
    {"testflight_build_found", "TestFlight 构建：%1", "TestFlight build: %1"},
    {"testflight_compliance_set", "已在构建上设置出口合规：使用非豁免加密 %1",
     "Export compliance set on the build: uses non-exempt encryption %1"},
    {"testflight_what_to_test_created", "已填写 %1 的“测试内容”", "What to Test written for %1"},
    {"testflight_what_to_test_updated", "已更新 %1 的“测试内容”", "What to Test updated for %1"},
    {"testflight_group_gone", "群组 %1 已不存在", "The group %1 no longer exists"},
    {"testflight_group_every_build", "群组 %1 会自动获得每个构建，无需添加",
     "The group %1 receives every build by itself; nothing to add"},
    {"testflight_group_had", "构建已在群组 %1 中", "The build is in the group %1 already"},
    {"testflight_group_added", "已将构建添加到群组 %1（%2）", "Build added to the group %1 (%2)"},
    {"testflight_review_submitted", "已提交 Beta App 审核，状态：%1",
     "Submitted for beta app review, state: %1"},
    {"testflight_notified", "已通知测试员", "Testers notified"},
    {"testflight_notified_automatically", "自动通知已开启：App Store Connect 会自行通知测试员",
     "Auto-notify is on: App Store Connect notifies the testers itself"},
    {"testflight_distributed", "构建已在 TestFlight 上分发！", "The build is distributed on TestFlight!"},
    {"testflight_step_failed",
     "TestFlight 分发失败（%1；构建已上传并处理完成，仍在 App Store Connect 中）：%2",
     "TestFlight distribution failed (%1; the build is uploaded and processed, and stays in App Store "
     "Connect): %2"},
    {"testflight_groups_unreadable", "无法读取 TestFlight 群组:", "Cannot read the TestFlight groups:"},
    {"testflight_title", "TestFlight 分发", "TestFlight"},
    {"testflight_groups", "测试群组", "Groups"},
    {"testflight_what_to_test", "测试内容", "What to Test"},
    {"testflight_what_to_test_tip", "告诉测试员这个构建要重点测试什么",
     "What should testers focus on in this build?"},
    {"testflight_compliance_question", "此 App 是否使用非豁免加密？（IPA 未作回答）",
     "Does the app use non-exempt encryption? (the IPA does not say)"},
    {"testflight_distribute", "分发给测试员", "Distribute"},
    {"testflight_hint", "等 Apple 处理完成后逐步分发，每一步都写入日志。",
     "Waits for Apple's processing, then distributes step by step; each step goes to the log."},
    {"testflight_step_build", "查找构建", "finding the build"},
    {"testflight_step_compliance", "出口合规", "export compliance"},
    {"testflight_step_what_to_test", "测试内容", "What to Test"},
    {"testflight_step_groups", "添加到群组", "adding to groups"},
    {"testflight_step_review", "Beta App 审核", "beta app review"},
    {"testflight_step_notify", "通知测试员", "notifying testers"},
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
    {"journal_not_regular_file", "%1 不是当前用户的普通文件", "%1 is not a regular file of the user's"},
    {"journal_cannot_write", "无法写入 %1（%2）", "%1 cannot be written (%2)"},
    {"journal_cannot_lock", "无法创建锁文件 %1", "the lock file %1 cannot be created"},
    {"file_asset_description", "资源描述", "asset description"},
    {"file_ipa", " IPA ", "IPA"},
    // Apple's states of a build upload and of its files, shown with the state's own name after them.
    {"build_state_AWAITING_UPLOAD", "等待上传", "awaiting upload"},
    {"build_state_PROCESSING", "处理中", "processing"},
    {"build_state_COMPLETE", "已完成", "complete"},
    {"build_state_FAILED", "失败", "failed"},
    {"build_state_UPLOAD_COMPLETE", "上传完成", "upload complete"},
    // App Store release: version, metadata per locale, review details, readiness, submission, release.
    {"release_app_found", "App：%1（%2）", "App: %1 (%2)"},
    {"release_any_build", "任意", "any"},
    {"release_build_found", "构建 %1：%2（%3）", "Build %1: %2 (%3)"},
    {"release_build_missing", "版本 %1 没有已处理的构建（构建号：%2）：先上传并等待 Apple 处理完成",
     "version %1 has no processed build (build number: %2): upload it and wait until Apple has processed it"},
    {"release_build_not_valid", "构建 %1 的状态是 %2，不是 VALID：请用 --build 选择一个有效的构建",
     "build %1 is %2, not VALID: choose a valid build with --build"},
    {"release_build_expired", "构建 %1 已过期：请上传新构建", "build %1 has expired: upload a new build"},
    {"release_version_found", "App Store 版本 %1：%2（%3）", "App Store version %1: %2 (%3)"},
    {"release_version_created", "已创建 App Store 版本 %1", "App Store version %1 created"},
    {"release_version_renamed", "准备中的版本 %1 已改名为 %2（每个平台只能有一个准备中的版本）",
     "the version in preparation, %1, is renamed %2 (a platform has one version in preparation)"},
    {"release_version_not_editable", "版本 %1 的状态是 %2，已不能修改或提交",
     "version %1 is %2: it can no longer be changed or submitted"},
    {"release_version_unknown", "%2 没有版本 %1", "%2 has no version %1"},
    {"release_already_submitted", "版本 %1 已提交审核（%2），无需再次提交",
     "version %1 is submitted already (%2); nothing left to send"},
    {"release_export_compliance_unanswered",
     "构建未回答出口合规问题：用 --uses-non-exempt-encryption yes|no 回答，或在 Info.plist 中设置 "
     "ITSAppUsesNonExemptEncryption",
     "the build leaves export compliance unanswered: answer it with --uses-non-exempt-encryption yes|no, or "
     "set "
     "ITSAppUsesNonExemptEncryption in the Info.plist"},
    {"release_content_rights_unanswered", "App 未回答内容版权问题：用 --content-rights none|third-party 回答",
     "the app leaves content rights unanswered: answer with --content-rights none|third-party"},
    {"release_whats_new_first_version", "%1：App 的第一个版本不能填写“此版本的新内容”，请删除 whats_new.txt",
     "%1: What's New cannot be set on the app's first version; remove whats_new.txt"},
    {"release_phased_first_version", "App 的第一个版本不能分阶段发布：请去掉 --phased-release",
     "phased release is not available on the app's first version: drop --phased-release"},
    {"release_checking", "检查提交审核前的各项要求…", "Checking what the submission needs…"},
    {"release_field_missing", "%2：%1 为空，App Store Connect 要求填写（DIR/%2/ 中的对应文件）",
     "%2: %1 is empty and App Store Connect requires it (its file in DIR/%2/)"},
    {"release_locale_missing", "App 信息有语言 %1，但版本没有：请添加 DIR/%1/",
     "the app information has locale %1 but the version has not: add DIR/%1/"},
    {"release_locale_not_in_app_info",
     "版本有语言 %1，但 App 信息没有：在 App Store Connect 的 App 信息中添加该语言，或删除该文件夹",
     "the version has locale %1 but the app information has not: add it under App Information in App Store "
     "Connect, or remove its folder"},
    {"release_privacy_policy_missing",
     "%1：App 信息缺少隐私政策网址（在 App Store Connect 的 App 信息中填写）",
     "%1: the app information has no privacy policy URL (App Information in App Store Connect)"},
    {"release_age_rating_missing", "找不到年龄分级声明：请在 App Store Connect 中填写年龄分级",
     "no age rating declaration: answer the age rating in App Store Connect"},
    {"release_age_rating_unanswered", "年龄分级问题“%1”未回答：请在 App Store Connect 中回答",
     "the age rating question %1 is unanswered: answer it in App Store Connect"},
    {"release_review_contact_missing", "App 审核信息缺少 %1：在 review.json 中填写",
     "the App Review details lack %1: set it in review.json"},
    {"release_review_phone_invalid", "审核联系电话“%1”必须以 + 和国家代码开头，例如 +86 10 1234 5678",
     "the review contact phone \"%1\" must start with + and the country code, e.g. +1 408 555 0100"},
    {"release_review_email_invalid", "审核联系邮箱“%1”不是有效的电子邮件地址",
     "the review contact e-mail \"%1\" is not an e-mail address"},
    {"release_review_notes_too_long", "审核备注有 %1 字节（UTF-8），最多 %2 字节",
     "the review notes are %1 bytes of UTF-8, at most %2"},
    {"release_review_demo_account_missing",
     "需要演示账户，但缺少账户名或密码（demoAccountName、demoAccountPasswordEnv）",
     "a demo account is required but its name or password is missing (demoAccountName, "
     "demoAccountPasswordEnv)"},
    {"release_review_password_unset", "环境变量 %1（demoAccountPasswordEnv）未设置",
     "the environment variable %1 (demoAccountPasswordEnv) is not set"},
    {"release_screenshots_missing",
     "%1：App Store Connect 中还没有 iPhone 截图（6.9、6.5 或 6.1 英寸），请先上传",
     "%1: App Store Connect has no iPhone screenshot yet (6.9\", 6.5\" or 6.1\"): upload them first"},
    {"release_screenshots_unknown", "%1：该语言尚未创建，创建后才能检查其截图",
     "%1: the locale is not created yet; its screenshots can be checked once it is"},
    {"release_submission_in_way",
     "审核提交 %1（%2）属于另一个版本并挡住了本次提交：用 --cancel-other-submission 取消它，或等它完成",
     "review submission %1 (%2) of another version is in the way: cancel it with --cancel-other-submission, "
     "or "
     "wait until it is complete"},
    {"release_app_privacy_unchecked",
     "注意：App 隐私（数据使用）的回答无法通过 API 检查，请确认已在 App Store Connect 中发布",
     "Note: App Privacy answers (data usages) cannot be checked through the API; make sure they are "
     "published in "
     "App Store Connect"},
    {"release_not_ready", "尚未就绪：%1 个问题，未提交审核",
     "Not ready: %1 problem(s); nothing was submitted"},
    {"release_ready", "版本 %1 可以提交审核", "Version %1 is ready for submission"},
    {"release_planned", "以上是计划中的写入，没有发送任何写入请求",
     "The writes above are planned; none was sent"},
    {"release_submission_cancelled", "已取消审核提交 %1", "review submission %1 cancelled"},
    {"release_cancel_slow", "被取消的审核提交迟迟没有结束，请稍后再运行",
     "the cancelled submission has not ended yet; run again later"},
    {"release_submission_reused", "沿用已包含此版本的审核提交 %1",
     "review submission %1 holds this version already"},
    {"release_submission_resumed_rejected", "被拒后的审核提交 %1 将重新提交（不再添加版本）",
     "review submission %1 was rejected and is submitted again (the version is not added twice)"},
    {"release_submission_stale_reused", "沿用之前运行留下的空审核草稿 %1",
     "reusing the empty draft %1 an earlier run left"},
    {"release_submitted", "版本 %1 已提交审核：%2", "Version %1 is submitted for review: %2"},
    {"release_no_answer", "%1 的回答中没有资源", "the answer to %1 holds no resource"},
    {"release_step_failed", "%1失败：%2", "%1 failed: %2"},
    {"release_step_app", "查找 App", "finding the app"},
    {"release_step_build", "查找构建", "finding the build"},
    {"release_step_version", "准备版本", "preparing the version"},
    {"release_step_attach", "关联构建", "attaching the build"},
    {"release_step_declarations", "回答声明", "answering the declarations"},
    {"release_step_localizations", "写入各语言元数据", "writing the metadata per locale"},
    {"release_step_review_details", "写入 App 审核信息", "writing the App Review details"},
    {"release_step_phased", "设置分阶段发布", "setting the phased release"},
    {"release_step_readiness", "检查就绪状态", "checking readiness"},
    {"release_step_submission", "提交审核", "submitting for review"},
    {"release_refused", "App Store Connect 拒绝了 %1（HTTP %2 %3）。",
     "App Store Connect refused %1 (HTTP %2 %3)."},
    {"release_refused_new_version",
     "每个平台只能有一个准备中的版本：等正在审核的版本完成、发布或移除后再运行（Brenlow "
     "会把可编辑的版本改名后沿用）。",
     "A platform has one version in preparation: wait until the version in review is done, released or "
     "removed, "
     "then run again (Brenlow renames and reuses an editable version)."},
    {"release_refused_not_editable",
     "该版本当前状态下不能修改：等待审核结果，或在 App Store Connect 中将其从审核中移除后再运行。",
     "The version cannot be changed in its state: wait for the review's outcome, or remove it from review in "
     "App "
     "Store Connect, then run again."},
    {"release_refused_build", "该构建不能关联到版本：用 --build 选择同一版本号下已处理、有效且未过期的构建。",
     "The build cannot be attached: choose a processed, valid, unexpired build of this version with "
     "--build."},
    {"release_refused_phased",
     "分阶段发布不可用（第一个版本或当前状态不允许）：去掉 --phased-release 后再运行。",
     "Phased release is not available here (a first version, or the version's state): run again without "
     "--phased-release."},
    {"release_refused_already_attached",
     "该版本已在另一个未完成的审核提交中：用 --cancel-other-submission 取消那个提交后再运行。",
     "The version is in another open submission already: cancel that one with --cancel-other-submission and "
     "run "
     "again."},
    {"release_refused_incomplete",
     "上面列出了缺少的内容：在元数据文件夹、review.json 或 App Store Connect 中补齐后再运行；brenlow-cli "
     "app-store check 会列出 API 能看到的问题。",
     "What is missing is listed above: fill it in (the metadata folder, review.json or App Store Connect) "
     "and run "
     "again; brenlow-cli app-store check lists what the API can see."},
    {"release_refused_open_submission",
     "该 App 已有一个未完成的审核提交：等它完成，或用 --cancel-other-submission 取消后再运行。",
     "The app has an open review submission already: wait until it is complete, or cancel it with "
     "--cancel-other-submission, then run again."},
    {"release_refused_content_rights", "请在 App Store Connect 的 App 信息中回答内容版权问题后再运行。",
     "Answer the content rights question under App Information in App Store Connect, then run again."},
    {"release_refused_other", "请按 Apple 的说明修正后再运行。", "Fix what Apple names, then run again."},
    {"release_not_pending",
     "版本 %1 的状态是 %2，不是“等待开发者发布”（PENDING_DEVELOPER_RELEASE），不能发布",
     "version %1 is %2, not pending developer release (PENDING_DEVELOPER_RELEASE): it cannot be released"},
    {"release_released", "版本 %1 已发布：%2", "Version %1 is released: %2"},
    {"release_already_released", "版本 %1 已经发布（%2）", "version %1 is released already (%2)"},
    {"release_phased_none", "版本 %1 没有分阶段发布", "version %1 has no phased release"},
    {"release_phased_over", "版本 %1 的分阶段发布已经完成",
     "the phased release of version %1 is complete already"},
    {"release_phased_not_started", "版本 %1（%2）的分阶段发布尚未开始：版本发布后才能暂停或继续",
     "the phased release of version %1 (%2) has not started: it can be paused or resumed once the version is "
     "released"},
    {"release_phased_no_pause_left", "分阶段发布的暂停总计已达 %1 天，不能再暂停",
     "the phased release was paused for %1 days in all and cannot be paused again"},
    {"release_phased_facts", "分阶段发布：%1，第 %2/7 天，%3% 的用户，剩余可暂停 %4 天",
     "Phased release: %1, day %2 of 7, %3 % of users, %4 pause days left"},
    {"release_status_version", "版本 %1：%2（发布方式 %3）", "Version %1: %2 (release %3)"},
    {"release_status_submission", "审核提交 %1：%2（提交于 %3）", "Review submission %1: %2 (submitted %3)"},
    {"release_status_done", "%1 个版本，%2 个审核提交", "%1 version(s), %2 review submission(s)"},
    {"release_metadata_missing", "元数据路径 %1 不存在", "the metadata path %1 does not exist"},
    {"release_field_unknown", "%1/%2 不是元数据文件；可用的文件：%3",
     "%1/%2 is no metadata file; the files are %3"},
    {"release_field_unreadable", "无法读取 %1", "cannot read %1"},
    {"release_field_not_utf8", "%1 不是 UTF-8 文本", "%1 is not UTF-8 text"},
    {"release_json_invalid", "%1 不是所需的 JSON 结构", "%1 is not the JSON expected"},
    {"release_keywords_too_long", "%1：关键词有 %2 字节（UTF-8），最多 %3 字节",
     "%1: the keywords are %2 bytes of UTF-8, at most %3"},
    {"release_too_long", "%2：%1 有 %3 个字符，最多 %4 个", "%2: %1 has %3 characters, at most %4"},
    {"release_url_invalid", "%2：%1“%3”不是 http 或 https 网址",
     "%2: %1 \"%3\" is not an http or https address"},
    {"release_locale_invalid", "“%1”不是 App Store Connect 的语言代码（如 en-US、zh-Hans、ja）",
     "\"%1\" is not an App Store Connect locale (en-US, zh-Hans, ja, ...)"},
    {"release_none", "（无）", "(none)"},
    {"release_confirm_submit", "将 %2 的版本 %1 提交审核？[y/N] ",
     "Submit version %1 of %2 for review? [y/N] "},
    {"release_confirm_release", "立即向所有用户发布 %2 的版本 %1？[y/N] ",
     "Release version %1 of %2 now? [y/N] "},
    {"release_confirm_complete", "结束分阶段发布，立即向所有用户发布 %2 的版本 %1？[y/N] ",
     "End the phased release and release version %1 of %2 to all users now? [y/N] "},
    {"release_not_confirmed", "未确认，没有发送任何请求", "Not confirmed; nothing was sent"},
    {"release_after_upload", "构建已处理，继续提交版本 %1 至 App Store 审核…",
     "The build is processed; on to App Store review of version %1…"},
    {"release_after_testflight_failed", "TestFlight 分发失败，未提交 App Store 审核",
     "The TestFlight distribution failed; nothing was submitted to App Store review"},
    {"release_write_planned", "计划写入：%1", "Planned: %1"},
    {"release_write_done", "已写入：%1", "Written: %1"},
};

// Null until install() is called. The pointer does not own the catalogue, and nothing here clears
// it when the catalogue is destroyed, so whoever owns the object has to install another one or
// null before deleting it. It is a plain variable without a lock: installing belongs before other
// threads start asking for it.
Translations* installedCatalogue = nullptr;

} // namespace

// Builds fresh tables at each call and shares nothing with earlier results, so a caller may change
// what it gets. The Chinese table comes first and the English one second. The mailbox is a
// parameter because it appears inside a text, which is why that text cannot be a row of the
// constant table. It is inserted as given: an empty mailbox leaves nothing between the colon and
// the closing bracket.
std::vector<TranslationTable> brenlowCatalogue(const QString& supportMailbox) {
    // The name is language, underscore, country. Its form matters: translate() joins the current
    // locale's two codes in the same way to find the table, and the constructor takes the part
    // before the underscore as the language. A name written "zh-CN" would be found by neither
    // route.
    TranslationTable zh{QStringLiteral("zh_CN"), {}};
    TranslationTable en{QStringLiteral("en_US"), {}};
    // Each row goes into both tables, so the two always hold the same keys. For this catalogue a
    // key that is missing in one language is therefore missing in the other too, and the fallback
    // to English matters for locales without a table of their own and not for single untranslated
    // keys.
    for (const Row& row : rows) {
        // insert() replaces the value of a key that is already there. The text is decoded into a
        // QString once, here, so that later lookups hand out a shared QString and do not decode
        // again.
        zh.texts.insert(QString::fromUtf8(row.key), QString::fromUtf8(row.zh));
        en.texts.insert(QString::fromUtf8(row.key), QString::fromUtf8(row.en));
    }

    // Held in a variable because both tables need the identical key. As the insertion comes after
    // the loop, it would replace a row of the same name. The key has no row in the constant table,
    // so textIn without a catalogue answers it with the key itself.
    const QString feedbackDesc = QStringLiteral("feedback_desc");
    // Joined piece by piece and not through arg(), so a percent sign in the mailbox stays as it
    // is. The Chinese text closes with the full-width bracket that matches its opening one.
    zh.texts.insert(feedbackDesc,
                    QString::fromUtf8("描述（反馈邮箱：") + supportMailbox + QString::fromUtf8("）"));
    // The same sentence with ASCII brackets; for the mailbox "M" it reads "Description (feedback
    // email: M)". Both languages take the mailbox from the one parameter, so they cannot name
    // different ones.
    en.texts.insert(feedbackDesc,
                    QStringLiteral("Description (feedback email: ") + supportMailbox + QLatin1Char(')'));

    // The closing message of a successful upload: a sentence, an empty line, the wish, and the
    // farewell indented under it.
    const QString congratulations = QStringLiteral("congratulations");
    // QString's constructor takes the count first and the character second: 24 blanks. Both
    // languages use this one indent for the last line of the message. It only shows where the text
    // is displayed with its blanks and line breaks preserved; a view that collapses white space
    // would run the farewell into the wish.
    const QString indent(24, QLatin1Char(' '));
    // Four lines come out: the sentence, an empty line made by the two line breaks, the wish, and
    // the farewell behind 24 blanks. The line breaks are part of the text, so a caller that writes
    // one log line for each text gets several lines here.
    zh.texts.insert(
        congratulations,
        QString::fromUtf8("已完成上传，请至App Store Connect开发者后台选择上传的Build并提交审核。") +
            QStringLiteral("\n\n") + QString::fromUtf8("祝：顺利过审！") + QLatin1Char('\n') + indent +
            QString::fromUtf8("下次见！"));
    // Has the same four lines as the Chinese text; the breaks are inside the literal that holds
    // the wish. Keep the two layouts alike when one is edited, since the caller shows either one
    // without knowing the language.
    en.texts.insert(congratulations,
                    QStringLiteral("Upload complete. Please go to the App Store Connect developer "
                                   "portal, select the uploaded build, and submit it for review.") +
                        QStringLiteral("\n\nBest of luck with the review!\n") + indent +
                        QStringLiteral("See you next time!"));

    // Filled with push_back and std::move because a braced initializer list would copy both
    // tables, and each holds several hundred texts. After the moves zh and en must not be read
    // again.
    std::vector<TranslationTable> tables;
    tables.push_back(std::move(zh));
    tables.push_back(std::move(en));
    return tables;
}

// The last resort for a locale that has no table, used by translate() alone. As an object with
// static lifetime it is set up before main, but its order relative to the static objects of other
// source files is not fixed by the language, so translating from such an object's constructor
// could meet it before it is set.
const Locale Translations::fallbackLocale{QStringLiteral("en"), QStringLiteral("US")};

// Delegates to the constructor below with the built-in tables, so both ways of making a catalogue
// index their tables identically. The tables are built before the object itself is initialized,
// and the other arguments are handed on unchanged.
Translations::Translations(const QString& supportMailbox, std::optional<Locale> locale, SettingsStore* store,
                           QObject* parent)
    : Translations(brenlowCatalogue(supportMailbox), std::move(locale), store, parent) {}

// Takes ready-made tables, which allows a catalogue with other languages or a few test texts. The
// starting language comes from the locale argument alone: the store is neither read nor written
// here, and no signal is sent. Without a locale, lookups return the keys until switchLanguage()
// sets one. The store may be null; when it is not, it is used through a plain pointer and has to
// outlive this object.
Translations::Translations(std::vector<TranslationTable> tables, std::optional<Locale> locale,
                           SettingsStore* store, QObject* parent)
    : QObject(parent)
    , tables_(std::move(tables))
    , current_(std::move(locale))
    , store_(store) {
    // The indexes hold positions in tables_ and not pointers, so they stay right when the vector's
    // storage moves. They would go wrong if tables were inserted or removed later, so such a
    // change would have to rebuild both hashes.
    for (qsizetype i = 0; i < qsizetype(tables_.size()); ++i) {
        // A reference into tables_, which is not changed inside the loop. tables_ is read and not
        // the constructor's parameter, because the parameter was moved from in the initializer
        // list.
        const QString& name = tables_[std::size_t(i)].name;
        // For two tables with the same full name the later one wins here as well. The language is
        // the part before the first underscore; a name without one, such as "en", is its own
        // language. Given zh_CN and then zh_TW, "zh" leads to the second table, so a zh_HK locale
        // is answered from zh_TW, while zh_CN is still found by its full name.
        byName_.insert(name, i);
        // Later tables overwrite earlier ones of the same language.
        byLanguage_.insert(name.section(QLatin1Char('_'), 0, 0), i);
    }
}

// Returns null for an unknown name, which callers use as the sign to go on to their next choice.
// The pointer leads into tables_, so it is good for as long as the tables are unchanged, and it
// must not be kept beyond the catalogue's life. The name has to match in full: "zh" does not find
// "zh_CN" here, which is what the index by language is for.
const QHash<QString, QString>* Translations::tableNamed(const QString& name) const {
    // constFind and not operator[]: the lookup can tell a missing name from the table at position
    // 0, which a default value of 0 could not.
    const auto found = byName_.constFind(name);
    return found == byName_.cend() ? nullptr : &tables_[std::size_t(*found)].texts;
}

// Tries up to four places and takes the first that has the key. With the built-in tables zh_CN is
// answered from its own table, zh_TW from zh_CN through the language, en_GB from en_US in the same
// way, and fr_FR from en_US through the fallback. An empty text counts as found and is returned.
// Placeholders such as %1 come back unfilled; the caller fills them.
QString Translations::translate(const QString& key) const {
    // Without a locale even the fallback is skipped, so the caller sees the bare key. This also
    // guards the dereferences of current_ below.
    if (!current_) {
        return key;
    }
    // The exact locale comes first so that a regional table is preferred to its language's general
    // one. A locale with an empty country code makes a name such as "zh_", which matches no
    // built-in table, and goes on to the language.
    if (const auto* table = tableNamed(current_->languageCode + QLatin1Char('_') + current_->countryCode)) {
        // A table that lacks the key does not end the search; the next steps still run. The test
        // against cend() is needed because dereferencing the end iterator is undefined.
        if (const auto text = table->constFind(key); text != table->cend()) {
            return *text;
        }
    }
    // Serves locales whose country has no table. When the exact table was found but lacked the
    // key, this step can reach the very same table and miss again: for zh_CN in the built-in
    // catalogue both indexes lead to position 0. That costs one more lookup and changes nothing.
    if (const auto index = byLanguage_.constFind(current_->languageCode); index != byLanguage_.cend()) {
        const auto& table = tables_[std::size_t(*index)].texts;
        // The language's table may also lack the key, if it belongs to another country than the
        // exact one. Falling out of this block leads to the fallback locale.
        if (const auto text = table.constFind(key); text != table.cend()) {
            return *text;
        }
    }
    // Two names in order of preference, "en_US" and then "en". The second finds a table that is
    // named by the language only; a catalogue with nothing but "en_GB" matches neither, because
    // both are looked up as full names.
    const QString fallbackNames[] = {
        fallbackLocale.languageCode + QLatin1Char('_') + fallbackLocale.countryCode,
        fallbackLocale.languageCode,
    };
    // The order of the array is the order of preference. The loop goes on when a name has no table
    // and also when its table lacks the key, so an "en" table can complete an "en_US" table that
    // holds fewer texts.
    for (const QString& name : fallbackNames) {
        if (const auto* table = tableNamed(name)) {
            if (const auto text = table->constFind(key); text != table->cend()) {
                return *text;
            }
        }
    }
    return key;
}

// Gives the language without the country, for callers that only need to choose between languages.
// An empty text means that no locale has been set, the same state in which translate() returns
// keys. The value is that of the requested locale and not of the table that answers: for fr_FR it
// is "fr" although the texts come from en_US.
QString Translations::languageCode() const {
    return current_ ? current_->languageCode : QString();
}

// Chooses between exactly two locales. Only the text "zh" selects Chinese; "zh_CN", "ZH", an empty
// text and everything else select English, so callers pass the bare language code. The change, the
// signal and the two writes happen in this order, and they happen even when the language stays the
// same.
void Translations::switchLanguage(const QString& value) {
    // The country is set together with the language so that the pair names a built-in table, zh_CN
    // or en_US. Assigning here also ends the state without a locale. A third language would need a
    // branch here besides its table, or it could be reached only through the constructor's locale.
    current_ = value == QLatin1String("zh") ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                            : Locale{QStringLiteral("en"), QStringLiteral("US")};
    // Sent after current_ has changed, so a directly connected slot that translates its labels
    // again already gets the new language. It is sent before the store is written, so such a slot
    // has to take the codes from the signal or from this object; the store still holds the
    // previous ones at that moment.
    Q_EMIT localeChanged(current_->languageCode, current_->countryCode);
    // Stored even when the language did not change; an unready store skips both writes itself.
    if (store_ != nullptr) {
        // Reads current_ and not the argument, so that what is stored is the locale in force: "EN"
        // or an unknown value is kept as "en". If a slot of the signal above switched the language
        // again, this outer call stores that later choice too and does not bring the earlier one
        // back.
        store_->setText(QStringLiteral("language_code"), current_->languageCode);
        // Stored as a second entry beside the language, because a full locale needs both codes.
        // The two writes belong together: whoever restores the locale from only one of them would
        // lose the exact table name and depend on the lookup by language.
        store_->setText(QStringLiteral("country_code"), current_->countryCode);
    }
}

// Lets code with or without a catalogue ask for a text in the same way, so the result of
// Translations::instance() can be passed on without a test for null. The two routes differ when a
// catalogue has no locale: for "home" it returns the key "home", while a null catalogue gives the
// English "Home". The key has to be a real, zero-terminated string, because strcmp cannot compare
// null.
QString textIn(const Translations* catalogue, const char* key) {
    // A catalogue's answer is final, even when it is only the key. The table below is not asked
    // again, so a catalogue made from other tables shows its own gaps and not the built-in
    // English.
    if (catalogue) {
        return catalogue->translate(QString::fromLatin1(key));
    }
    // Walks the constant table from the top, since the hashes exist only inside catalogue objects.
    // The cost grows with the number of rows, which is acceptable for single messages; code that
    // asks for many texts is better served by a catalogue. No object has to be built, so this
    // works at any time in the program's life.
    for (const Row& row : rows) {
        // strcmp compares the characters. Comparing the two pointers with == would only test
        // whether both are the same literal in memory, which fails for equal keys that come from
        // different source files or are built at run time.
        if (std::strcmp(row.key, key) == 0) {
            // Always English, whatever language the user has chosen, because without a catalogue
            // there is no current locale to consult.
            return QString::fromUtf8(row.en);
        }
    }
    // The same ending as in translate(): an unknown key is returned as the text. The keys whose
    // texts are built at run time, feedback_desc and congratulations, also end here, since they
    // have no row.
    return QString::fromLatin1(key);
}

// May return null, before the first install() or after null was installed, so a caller either
// tests the result or passes it to textIn, which accepts null. The catalogue is handed out as
// non-const, so any caller can switch the language for everyone who shares it.
Translations* Translations::instance() {
    return installedCatalogue;
}

// Replaces the pointer and leaves the previous catalogue as it is: it is neither deleted nor told,
// and listeners connected to its localeChanged stay connected to the old object. Code that kept an
// earlier result of instance() also goes on using the old one, so install before such code runs.
// Passing null takes the catalogue away and sends textIn callers back to the English table.
void Translations::install(Translations* translations) {
    installedCatalogue = translations;
}
