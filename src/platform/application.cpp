#include "platform/application.h"

#include <gtk/gtk.h>

#include <new>

namespace kalvento::platform {

namespace {

// GLib allocates the instance: the C++ member is made in init and ended in finalize.
struct KalventoApplication {
    GtkApplication parent;
    // Only between before_emit and after_emit of an activation from elsewhere.
    std::optional<StartupIdentity> handling;
};

struct KalventoApplicationClass {
    GtkApplicationClass parent;
};

G_DEFINE_TYPE(KalventoApplication, kalvento_application, GTK_TYPE_APPLICATION)

KalventoApplication* asOurs(gpointer application) {
    return G_TYPE_CHECK_INSTANCE_TYPE(application, kalvento_application_get_type())
               ? reinterpret_cast<KalventoApplication*>(application)
               : nullptr;
}

void beforeEmit(GApplication* application, GVariant* platformData) {
    asOurs(application)->handling = startupIdentityOf(platformData);
    G_APPLICATION_CLASS(kalvento_application_parent_class)->before_emit(application, platformData);
}

void afterEmit(GApplication* application, GVariant* platformData) {
    G_APPLICATION_CLASS(kalvento_application_parent_class)->after_emit(application, platformData);
    asOurs(application)->handling.reset();
}

void finalize(GObject* object) {
    using Handling = std::optional<StartupIdentity>;
    asOurs(object)->handling.~Handling();
    G_OBJECT_CLASS(kalvento_application_parent_class)->finalize(object);
}

void kalvento_application_class_init(KalventoApplicationClass* type) {
    G_APPLICATION_CLASS(type)->before_emit = beforeEmit;
    G_APPLICATION_CLASS(type)->after_emit = afterEmit;
    G_OBJECT_CLASS(type)->finalize = finalize;
}

void kalvento_application_init(KalventoApplication* self) {
    new (&self->handling) std::optional<StartupIdentity>();
}

std::optional<std::string> stringAt(GVariant* dictionary, const char* key) {
    const char* value = nullptr;
    if (dictionary != nullptr && g_variant_is_of_type(dictionary, G_VARIANT_TYPE_VARDICT) &&
        g_variant_lookup(dictionary, key, "&s", &value)) {
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

StartupIdentity startupIdentityOf(GVariant* platformData) {
    return {.startupId = stringAt(platformData, "desktop-startup-id"),
            .activationToken = stringAt(platformData, "activation-token")};
}

GtkApplication* newApplication(const char* applicationId, GApplicationFlags flags) {
    return GTK_APPLICATION(g_object_new(kalvento_application_get_type(), "application-id",
                                        applicationId, "flags", flags, nullptr));
}

StartupIdentity startBeingHandled(GtkApplication* application) {
    KalventoApplication* self = application != nullptr ? asOurs(application) : nullptr;
    return self != nullptr ? self->handling.value_or(StartupIdentity{}) : StartupIdentity{};
}

}  // namespace kalvento::platform
