// For the type check alone: the members the page's settings type names by hand are of the kinds
// src/settings/kinds.json gives them, so a change of that file shows where the page must follow.
interface KindTypes { boolean: boolean; integer: number; number: number; string: string; array: unknown[]; object: object; null: null }
type KindsAgree<T extends true> = T;
export type SettingsKindsChecked = KindsAgree<{ [K in keyof SettingsKinds]: SettingsMembers[K] extends
  KindTypes[Exclude<keyof SettingsKinds[K], 'null'> & keyof KindTypes] ? true : false }[keyof SettingsKinds]>;
