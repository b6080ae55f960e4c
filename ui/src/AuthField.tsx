import { focusOnShow } from "./focus";

// One field of the sign-in and sign-up cards: the placeholder is what the design shows, and the same text names the
// field for assistive technology. The field marked `focus` takes the focus when the card appears.
type Props = {
  type: "text" | "password";
  label: string;
  value: string;
  onChange: (value: string) => void;
  focus?: boolean;
  // The id of a text that describes the field, read out with it.
  describedBy?: string;
};

export default function AuthField({ type, label, value, onChange, focus = false, describedBy }: Props) {
  return (
    <input
      type={type}
      placeholder={label}
      aria-label={label}
      aria-describedby={describedBy}
      value={value}
      ref={focus ? focusOnShow : undefined}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
