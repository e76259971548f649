/*
 * Looks up a country's two-letter code by its English name. isoCode lower-cases the name and
 * searches a constant table that is built once and shared by later calls.
 */
#include "view/servers/country_flags.h"

#include <QHash>

namespace tirn {

namespace {

// The table is created on the first call and lives until the program ends, so returning a
// reference is fine. Keys must be written in lower case, because isoCode lower-cases what it looks
// for; a key with a capital letter would not be found. Several names may lead to one code, as "uk"
// and "united kingdom" do, but a key should appear once, since a later duplicate replaces the
// earlier value.
const QHash<QString, QString>& table() {
    static const QHash<QString, QString> codes = {
        {"united states", "US"},
        {"usa", "US"},
        {"us", "US"},
        {"united kingdom", "GB"},
        {"uk", "GB"},
        {"canada", "CA"},
        {"germany", "DE"},
        {"france", "FR"},
        {"japan", "JP"},
        {"australia", "AU"},
        {"netherlands", "NL"},
        {"singapore", "SG"},
        {"india", "IN"},
        {"brazil", "BR"},
        {"south korea", "KR"},
        {"korea", "KR"},
        {"italy", "IT"},
        {"spain", "ES"},
        {"switzerland", "CH"},
        {"sweden", "SE"},
        {"norway", "NO"},
        {"denmark", "DK"},
        {"finland", "FI"},
        {"ireland", "IE"},
        {"austria", "AT"},
        {"belgium", "BE"},
        {"russia", "RU"},
        {"turkey", "TR"},
        {"mexico", "MX"},
        {"poland", "PL"},
        {"portugal", "PT"},
        {"czech republic", "CZ"},
        {"czechia", "CZ"},
        {"romania", "RO"},
        {"hungary", "HU"},
        {"thailand", "TH"},
        {"vietnam", "VN"},
        {"indonesia", "ID"},
        {"malaysia", "MY"},
        {"philippines", "PH"},
        {"south africa", "ZA"},
        {"argentina", "AR"},
        {"chile", "CL"},
        {"colombia", "CO"},
        {"egypt", "EG"},
        {"israel", "IL"},
        {"uae", "AE"},
        {"united arab emirates", "AE"},
        {"hong kong", "HK"},
        {"taiwan", "TW"},
        {"new zealand", "NZ"},
        {"ukraine", "UA"},
        {"greece", "GR"},
        {"croatia", "HR"},
        {"bulgaria", "BG"},
        {"serbia", "RS"},
        {"luxembourg", "LU"},
        {"iceland", "IS"},
        {"pakistan", "PK"},
        {"bangladesh", "BD"},
        {"sri lanka", "LK"},
        {"nepal", "NP"},
        {"china", "CN"},
        {"costa rica", "CR"},
        {"panama", "PA"},
        {"peru", "PE"},
        {"venezuela", "VE"},
        {"nigeria", "NG"},
        {"kenya", "KE"},
        {"morocco", "MA"},
        {"algeria", "DZ"},
        {"tunisia", "TN"},
        {"latvia", "LV"},
        {"lithuania", "LT"},
        {"estonia", "EE"},
        {"slovakia", "SK"},
        {"slovenia", "SI"},
        {"moldova", "MD"},
        {"georgia", "GE"},
        {"cyprus", "CY"},
        {"malta", "MT"},
        {"cambodia", "KH"},
        {"myanmar", "MM"},
        {"laos", "LA"},
    };
    return codes;
}

}  // namespace

// "South Korea" becomes "south korea" and gives "KR". The whole name has to match: spaces around
// it are not trimmed and a partial name finds nothing. A missing name gives the empty string that
// QHash::value builds by default, so callers need no separate check before the lookup.
QString CountryFlags::isoCode(const QString& country) {
    return table().value(country.toLower());
}

}  // namespace tirn
