// The certificate page: the container and certificate tree of the logged-in key, showing a
// certificate, reloading the key's objects.
#include "CertUi.h"
#include "MainForm.h"
#include "ManagerDeps.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTreeWidget>
#include <memory>

using namespace TokenGateway;

namespace manager {

namespace {

int Level(const QTreeWidgetItem *node)
{
    int level = 0;
    for (const QTreeWidgetItem *p = node->parent(); p; p = p->parent())
        ++level;
    return level;
}

int Index(const QTreeWidgetItem *node)
{
    if (const QTreeWidgetItem *parent = node->parent())
        return parent->indexOfChild(const_cast<QTreeWidgetItem *>(node));
    return node->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(node));
}

bool IsSubjectNode(const QTreeWidgetItem *node)
{
    return node && Level(node) == 2 && Index(node) == 0;
}

// Image of a node; nodes with children show the opened picture while expanded.
void SetImage(QTreeWidgetItem *node, int image, int expandedImage = -1)
{
    node->setIcon(0, TreeIcon(image));
    node->setData(0, Qt::UserRole, image);
    if (expandedImage >= 0)
        node->setData(0, Qt::UserRole + 1, expandedImage);
}

QString KeyText(TextKey text, int32_t algorithm, int32_t bits)
{
    return Tx(text) +
           (algorithm == KeyAlgorithmECC ? QStringLiteral("(ECC%1)") : QStringLiteral("(RSA%1)")).arg(bits);
}

} // namespace

void TMainForm::BuildCertTree(int key)
{
    if (key < 0 || key >= kMaxKeys)
        return;
    tvCert->clear();
    TKeyInfo &info = keys_[static_cast<size_t>(key)];
    auto &table = certTable_[static_cast<size_t>(key)];
    for (auto &entry : table)
        entry = {0, 0};
    info.containerNames[0].clear();
    LoadContainers(key, info);

    const int count = std::clamp<int>(info.containerCount, 0, TKeyInfo::MaxContainers);
    if (count == 0) {
        auto *placeholder = new QTreeWidgetItem(tvCert, {Tx(TextKey::K_Null_cont)});
        SetImage(placeholder, 1, 2);
    }
    auto rec = std::make_unique<TKeyCertInfo>();
    for (int c = 0; c < count; ++c) {
        const QString name = QString::fromLocal8Bit(info.containerNames[static_cast<size_t>(c)]);
        auto *containerNode = new QTreeWidgetItem(tvCert, {name + Tx(TextKey::K_Cont)});
        SetImage(containerNode, 1, 2);
        for (int32_t spec : {KeySpecExchange, KeySpecSignature}) {
            const size_t byte = spec == KeySpecExchange ? 0 : 1;
            *rec = TKeyCertInfo{};
            if (ReadCertInfo(key, name, spec, *rec) != 0) {
                table[static_cast<size_t>(c)][byte] = 0;
                continue;
            }
            QString certText = Tx(spec == KeySpecExchange ? TextKey::K_Cert_mode1 : TextKey::K_Cert_mode2);
            if (rec->kind == CertKindRoot)
                certText += QStringLiteral("(ROOT)");
            else if (rec->kind == CertKindIntermediate)
                certText += QStringLiteral("(CA)");
            auto *certNode = new QTreeWidgetItem(containerNode, {certText});
            SetImage(certNode, 1, 2);
            auto *subject = new QTreeWidgetItem(certNode, {rec->subjectName});
            SetImage(subject, 3);

            int32_t algorithm = 0;
            int32_t bits = 0;
            uint8_t blob[256] = {};
            uint32_t blobLength = sizeof(blob);
            if (container_get_pubkey(key, name, spec, &algorithm, &bits, blob, &blobLength) == 0)
                SetImage(
                    new QTreeWidgetItem(certNode, {KeyText(TextKey::K_RSA_Pub, algorithm, rec->keyBits)}), 4);
            algorithm = 0;
            bits = 0;
            if (container_get_prikey(key, name, spec, &algorithm, &bits) == 0)
                SetImage(
                    new QTreeWidgetItem(certNode, {KeyText(TextKey::K_RSA_Pri, algorithm, rec->keyBits)}), 5);
            table[static_cast<size_t>(c)][byte] = spec == KeySpecExchange ? 1 : 2;
        }
    }
    tvCert->expandAll();
}

// Opened containers and certificates show their opened picture, closed ones the closed picture.
void TMainForm::UpdateCertNodeImage(QTreeWidgetItem *node)
{
    const QVariant expanded = node->data(0, Qt::UserRole + 1);
    if (!expanded.isValid())
        return;
    node->setIcon(0, TreeIcon(node->isExpanded() ? expanded.toInt() : node->data(0, Qt::UserRole).toInt()));
}

void TMainForm::UpdateCertActions()
{
    const bool usable = keyCount_ > 0 && currentKey_ >= 0 && currentKey_ < kMaxKeys &&
                        loginState_[static_cast<size_t>(currentKey_)] == LoginUser;
    AcListCert->setEnabled(usable && IsSubjectNode(tvCert->currentItem()));
}

void TMainForm::OnListCert()
{
    QTreeWidgetItem *node = tvCert->currentItem();
    if (!IsSubjectNode(node) || !KeyIsCurrent())
        return;
    QTreeWidgetItem *certNode = node->parent();
    QTreeWidgetItem *containerNode = certNode->parent();
    const int c = Index(containerNode);
    const TKeyInfo &info = keys_[static_cast<size_t>(currentKey_)];
    if (c < 0 || c >= std::min<int>(info.containerCount, kCertTableContainers))
        return;
    const auto &entry = certTable_[static_cast<size_t>(currentKey_)][static_cast<size_t>(c)];
    const int32_t spec =
        (Index(certNode) == 0 && entry[0] != 0) ? int32_t{KeySpecExchange} : int32_t{entry[1]};

    QByteArray cert(static_cast<qsizetype>(TKeyCertInfo::CertificateCapacity), '\0');
    uint32_t length = TKeyCertInfo::CertificateCapacity;
    const QString name = QString::fromLocal8Bit(info.containerNames[static_cast<size_t>(c)]);
    const int32_t rtn =
        container_get_cert(currentKey_, name, spec, reinterpret_cast<uint8_t *>(cert.data()), &length);
    if (rtn != 0 || length > TKeyCertInfo::CertificateCapacity) {
        ShowMessage(Tx(TextKey::K_GetKeyCert_Error));
        return;
    }
    cert.truncate(static_cast<qsizetype>(length));
    helper_show_cert_ui(this, cert);
}

void TMainForm::OnRefreshCerts()
{
    if (!KeyIsCurrent())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    token_reload_all_objects(currentKey_);
    BuildCertTree(currentKey_);
    QApplication::restoreOverrideCursor();
    UpdateCertActions();
    tvCert->setFocus();
}

void TMainForm::OnCertContextMenu(const QPoint &pos)
{
    QTreeWidgetItem *node = tvCert->itemAt(pos);
    if (!node)
        return;
    tvCert->setCurrentItem(node);
    PMCertInfo->popup(tvCert->viewport()->mapToGlobal(pos));
}

} // namespace manager
