// One field of the sign-in and sign-up cards: the placeholder is what the design shows, and the same text names the
// field for assistive technology.
type Props = {
  type: "text" | "password";
  label: string;
  value: string;
  onChange: (value: string) => void;
};

export default function AuthField({ type, label, value, onChange }: Props) {
  return (
    <input
      type={type}
      placeholder={label}
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
