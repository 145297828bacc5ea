// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qttarvelcompat_p.h"

#include <QtCore/private/qmetaobject_p.h>

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QVector>

#include <initializer_list>
#include <vector>

// Gives both Qt majors the same knowledge of types. On Qt 5, registerContainerTypes() passes each
// element type with its spellings through registerSequences, registerMaps and registerSets, which
// all end in registerSpellings; on Qt 6 that code is left out. On Qt 6, propertyTypeName() reads
// the declared type name out of moc's tables instead, and falls back to QMetaProperty::typeName()
// where they hold none.
QT_BEGIN_NAMESPACE

namespace QtTarvelCompat {

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
namespace {

// moc keeps a template argument as the declaration spells it: QList<qint64> is a name of
// its own beside QList<qlonglong>, under which qRegisterMetaType() registers the type.
template<typename Container>
void registerSpellings(const char *templateName, std::initializer_list<const char *> elements,
    const char *keyPrefix = "")
{
    for (const char *element : elements) {
        // For "QMap", the prefix "QString," and the element "qint64" this builds
        // QMap<QString,qint64>. There is no space after the comma, as in the normalized names that
        // moc writes.
        const QByteArray name = QByteArray(templateName) + '<' + keyPrefix + element + '>';
        qRegisterMetaType<Container>(name.constData());
    }
}

template<typename T>
void registerSequences(std::initializer_list<const char *> spellings)
{
    registerSpellings<QList<T>>("QList", spellings);
    registerSpellings<QVector<T>>("QVector", spellings);
    registerSpellings<std::vector<T>>("std::vector", spellings);
}

template<typename T>
void registerMaps(std::initializer_list<const char *> spellings)
{
    // Keys are QString only; a map with another key type is not registered here.
    registerSpellings<QMap<QString, T>>("QMap", spellings, "QString,");
    registerSpellings<QHash<QString, T>>("QHash", spellings, "QString,");
}

template<typename T>
void registerSets(std::initializer_list<const char *> spellings)
{
    registerSpellings<QSet<T>>("QSet", spellings);
}

} // namespace
#endif

void registerContainerTypes()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // The initializer of a local static runs once, even when several threads arrive together, so
    // later calls register nothing again.
    static const bool registered = [] {
        registerSequences<int>({"int"});
        registerSequences<uint>({"uint"});
        // Both spellings name one C++ type, so the second adds only another name for it.
        registerSequences<qlonglong>({"qlonglong", "qint64"});
        registerSequences<qulonglong>({"qulonglong", "quint64"});
        registerSequences<double>({"double", "qreal"});
        registerSequences<float>({"float"});
        registerSequences<bool>({"bool"});
        registerSequences<QString>({"QString"});
        registerSequences<QByteArray>({"QByteArray"});
        registerSequences<QVariant>({"QVariant"});
        registerSequences<QObject *>({"QObject*"});
        registerSequences<QStringList>({"QStringList"});
        registerSequences<QVariantList>({"QVariantList"});
        registerSequences<QVariantMap>({"QVariantMap"});
        // An alias of QList<QObject *>, which moc keeps under its own name when a declaration uses
        // it.
        qRegisterMetaType<QObjectList>("QObjectList");

        registerMaps<int>({"int"});
        registerMaps<uint>({"uint"});
        registerMaps<qlonglong>({"qlonglong", "qint64"});
        registerMaps<qulonglong>({"qulonglong", "quint64"});
        registerMaps<double>({"double", "qreal"});
        registerMaps<float>({"float"});
        registerMaps<bool>({"bool"});
        registerMaps<QString>({"QString"});
        registerMaps<QByteArray>({"QByteArray"});
        registerMaps<QObject *>({"QObject*"});
        registerMaps<QStringList>({"QStringList"});
        registerMaps<QVariantList>({"QVariantList"});
        registerMaps<QVariantMap>({"QVariantMap"});
        registerMaps<QVariant>({"QVariant"});

        // Fewer element types than for lists and maps: QSet<double>, for one, is not registered
        // here.
        registerSets<int>({"int"});
        registerSets<uint>({"uint"});
        registerSets<qlonglong>({"qlonglong", "qint64"});
        registerSets<QString>({"QString"});
        registerSets<QByteArray>({"QByteArray"});
        registerSets<QObject *>({"QObject*"});
        return true;
    }();
    Q_UNUSED(registered)
#endif
}

// Qt 6 reads the declared name from the meta-object's data, where moc leaves it for
// every type that is not built in.
QByteArray propertyTypeName(const QMetaProperty &property)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QMetaObject *metaObject = property.enclosingMetaObject();
    // An invalid property has no enclosing meta-object and takes the fallback below.
    if (metaObject && property.relativePropertyIndex() >= 0) {
        const QMetaObjectPrivate *d = QMetaObjectPrivate::get(metaObject);
        // The index is relative to the enclosing class because its table leaves out inherited
        // properties. The type is the second int of a record: with propertyData 20, five ints per
        // property and index 2, it is at 20 + 2 * 5 + 1 = 31.
        const uint typeInfo = metaObject->d.data[d->propertyData
            + property.relativePropertyIndex() * QMetaObjectPrivate::IntsPerProperty + 1];
        // With this flag set, the remaining bits are an index into the string table; without it
        // they are the id of a built-in type.
        if (typeInfo & IsUnresolvedType) {
            const uint index = typeInfo & TypeNameIndexMask;
            // The string table starts with pairs of offset and length, so index 3 reads entries 6
            // and 7. The offset counts bytes from the start of the table, hence the cast to char
            // before adding it.
            const uint offset = metaObject->d.stringdata[2 * index];
            const uint length = metaObject->d.stringdata[2 * index + 1];
            return QByteArray(reinterpret_cast<const char *>(metaObject->d.stringdata) + offset,
                qsizetype(length));
        }
    }
#endif
    return QByteArray(property.typeName());
}

} // namespace QtTarvelCompat

QT_END_NAMESPACE
